/*
 * Sets up and tears down the add-word builder and gives its other code small helpers for file
 * lookup, score queries and phone traces. Teardown runs through Free_Delayed, which the destructor
 * calls first and which ends the letter-to-sound images and the session's acoustic builder. Both
 * resolver and session, when set, must therefore still be alive then.
 */
#include "addword/awpclass.h"

#include <new>

#include "addword/acadwo.h"
#include "addword/aw_alloc.h"
#include "foundation/log_report.h"
#include "foundation/resolve.h"
#include "grammar/zv.h"
#include "server/session.h"

AWP_Class::AWP_Class() : boundary(std::make_unique<bndy>()), rules(std::make_unique<ruleSystem>()) {
  *boundary = bndy{};
  mode_ = kPhonetic;
}

AWP_Class::~AWP_Class() {
  Free_Delayed();
  AwFree(prons);
  prons = nullptr;
  if (autoadd_log != nullptr) std::fclose(autoadd_log);
  autoadd_log = nullptr;
  for (grammar::TFSG*& g : grammars) {
    if (g != nullptr) grammar::ZvUnloadFSG(g);
    g = nullptr;
  }
  CloseYqsnlk();
}

// Without an answer queue the result is kEmptyQueue, so asking before a search is valid.
int16_t AWP_Class::BestScore() const {
  return answers != nullptr ? answers->peekmax() : kEmptyQueue;
}

void AWP_Class::ReleaseImages() {
  if (resolver != nullptr)
    for (const void* image : unkept_images_) resolver->Delete(image, nullptr);
  unkept_images_.clear();
}

void AWP_Class::Free_Delayed() {
  first_phones.clear();
  last_phones.clear();
  work_area.clear();
  work_area2.clear();
  output_phones.clear();
  letter_output_lists.clear();
  node_list1.clear();
  node_list2.clear();
  frontier.reset();
  leaf_answers.reset();
  answers.reset();
  baseform_texts.clear();
  // Element 0 is the separator count, so a single 0 means none and keeps that element readable.
  separators.assign(1, 0);
  bigram_bits = nullptr;
  loaded = 0;
  // Comes after bigram_bits is cleared, since that pointer refers to resolver-owned image data.
  ReleaseImages();
  if (session != nullptr) {
    if (Acadwo* acoustic = session->setAcadwo(nullptr); acoustic != nullptr) {
      acoustic->Free();
      delete acoustic;
    }
  }
}

int AWP_Class::rslv_file(const char* tag, std::string& path, int optional) {
  const char* resolved = resolver != nullptr ? resolver->File(tag, optional != 0) : nullptr;
  // path keeps its old value here.
  if (resolved == nullptr) return kSettings;
  try {
    path = resolved;
  } catch (const std::bad_alloc&) {
    LogMessage(KDZAE0001W, "AWP_Class::rslv_file", "Failed to allocate storage for '%s'.",
               "filename");
    return kAllocation;
  }
  return kOk;
}

const char* AWP_Class::PhoneName(int phone) const {
  const char* name = phone_inventory.get_external_name(phone);
  // Appending a null name to a std::string would be undefined, hence the placeholder.
  return name != nullptr ? name : "?";
}

void AWP_Class::TracePhones(const char* title, const unsigned char* phones) const {
  if (!LoggerP->Enabled(Logfile::AW, 3)) return;
  std::string text;
  for (const unsigned char* p = phones; *p != 0; ++p) {
    text += ' ';
    text += PhoneName(*p);
  }
  KEL_TRACE(Logfile::AW, 3, "%s\n%s\n", title, text.c_str());
}
