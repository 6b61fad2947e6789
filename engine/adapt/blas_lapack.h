#pragma once

#include <cstddef>
#include <cstdint>

// The Fortran BLAS and LAPACK entry points the matrix helpers call, single
// precision, LP64 (32-bit integers), column-major. Every argument is passed
// by address; each character argument has a hidden length after the others,
// which routines built by a Fortran compiler expect (leaving it out breaks
// when the routine passes its arguments on in a tail call).
// Declared for their types only: the helpers look them up at run time and
// nothing links against them (adapt/matrix_util.cpp).
using blas_int = int32_t;
using blas_len = std::size_t;

extern "C" {

void sgemv_(const char* trans, const blas_int* m, const blas_int* n, const float* alpha,
            const float* a, const blas_int* lda, const float* x, const blas_int* incx,
            const float* beta, float* y, const blas_int* incy, blas_len trans_len);
void sgemm_(const char* transa, const char* transb, const blas_int* m, const blas_int* n,
            const blas_int* k, const float* alpha, const float* a, const blas_int* lda,
            const float* b, const blas_int* ldb, const float* beta, float* c, const blas_int* ldc,
            blas_len transa_len, blas_len transb_len);
void ssymv_(const char* uplo, const blas_int* n, const float* alpha, const float* a,
            const blas_int* lda, const float* x, const blas_int* incx, const float* beta, float* y,
            const blas_int* incy, blas_len uplo_len);
void ssymm_(const char* side, const char* uplo, const blas_int* m, const blas_int* n,
            const float* alpha, const float* a, const blas_int* lda, const float* b,
            const blas_int* ldb, const float* beta, float* c, const blas_int* ldc,
            blas_len side_len, blas_len uplo_len);
void ssyr_(const char* uplo, const blas_int* n, const float* alpha, const float* x,
           const blas_int* incx, float* a, const blas_int* lda, blas_len uplo_len);
void ssyrk_(const char* uplo, const char* trans, const blas_int* n, const blas_int* k,
            const float* alpha, const float* a, const blas_int* lda, const float* beta, float* c,
            const blas_int* ldc, blas_len uplo_len, blas_len trans_len);
void scopy_(const blas_int* n, const float* x, const blas_int* incx, float* y,
            const blas_int* incy);
float sdot_(const blas_int* n, const float* x, const blas_int* incx, const float* y,
            const blas_int* incy);
void sscal_(const blas_int* n, const float* alpha, float* x, const blas_int* incx);
void saxpy_(const blas_int* n, const float* alpha, const float* x, const blas_int* incx, float* y,
            const blas_int* incy);

void sgetrf_(const blas_int* m, const blas_int* n, float* a, const blas_int* lda, blas_int* ipiv,
             blas_int* info);
void sgetri_(const blas_int* n, float* a, const blas_int* lda, const blas_int* ipiv, float* work,
             const blas_int* lwork, blas_int* info);
void spotrf_(const char* uplo, const blas_int* n, float* a, const blas_int* lda, blas_int* info,
             blas_len uplo_len);
void spotri_(const char* uplo, const blas_int* n, float* a, const blas_int* lda, blas_int* info,
             blas_len uplo_len);

}  // extern "C"
