#pragma once

class _SPCH_MSG;

// Creating and removing speech users and enrollments.
int Add_User(_SPCH_MSG* msg);
int Remove_User(_SPCH_MSG* msg);
int Add_EnrollId(_SPCH_MSG* msg);
int Copy_EnrollId(_SPCH_MSG* msg);
int Remove_EnrollId(_SPCH_MSG* msg);
