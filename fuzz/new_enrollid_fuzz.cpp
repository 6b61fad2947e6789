// A name text from the fuzzer, under the code page its first byte picks
// (even: 850, odd: 932), turned into an enrollment id proposal as
// Request_New_Enrollid makes it for a user who has no enrollments: the
// proposal is "?????" for a text without words, else an id that the user
// data store accepts for an enrollment, with any of the numbers 1 to 99 and
// also in its "??" form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/codepage.h"
#include "fuzz_util.h"
#include "handlers/wsc_enr.h"
#include "userdata/id_check.h"

namespace {

bool AcceptedEnrollment(const std::string& id) {
  return userdata::IsValidId(userdata::IdKind::kEnrollment, id.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  zv_set_cp((data[0] & 1) != 0 ? kCodePage932 : kCodePage850);
  // The reader gives the handler a NUL-terminated text: it ends at the
  // first NUL.
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* name = text.c_str();

  const std::string prefix = Enrollid_Prefix(name);
  // The user id is no name, so no file is looked at: the first number.
  const std::string proposal = Propose_Enrollid("", name);
  if (prefix.empty()) {
    fuzz_util::Check(proposal == "?????");
    return 0;
  }
  fuzz_util::Check(proposal == prefix + "1");
  fuzz_util::Check(prefix.size() <= 6);
  for (const char* suffix : {"1", "9", "10", "99", "??"})
    fuzz_util::Check(AcceptedEnrollment(prefix + suffix));
  return 0;
}
