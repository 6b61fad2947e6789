/*
 * Opens and closes the pronunciation service for a session, and holds the small settings calls
 * beside it. Open_Session reads the control file, takes the cloud and personal pool from the
 * session, then installs a new builder in the cloud. The cloud keeps only a plain pointer to that
 * builder, so each path that frees or replaces it goes through DropBuilder while cloud_ still
 * names the cloud it was installed in. The auto add-word calls reach the builder through
 * Builder(), which answers null once the cloud holds another one.
 */
#include "vocab/bsi_direct.h"

#include <climits>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/resolve.h"
#include "server/session.h"
#include "vocab/bsf_pool.h"
#include "vocab/bsf_trans.h"

namespace {

const char kOpen[] = "BSI_Direct::Open_Session";

// Spelling of the interword silence word.
const char* SilenceSpelling(const SessionRecoParms* parms) {
  return parms != nullptr ? parms->InterwordSilence() : "<silence>";
}

}  // namespace

BSI_Direct::BSI_Direct() : resolver_(std::make_unique<Resolve>("Addword", 10, 12)) {}

// When the check fails, builder_ is still freed by its unique_ptr, without a call into cloud_.
BSI_Direct::~BSI_Direct() {
  // Close_Session normally uninstalled the builder; otherwise the cloud is
  // touched only while the session still holds it.
  if (builder_ != nullptr && session_ != nullptr && session_->getBaseformCloud() == cloud_) DropBuilder();
}

AddwordBuilder* BSI_Direct::Builder() const {
  if (builder_ == nullptr || cloud_ == nullptr || cloud_->getGrower() != builder_.get()) return nullptr;
  return builder_.get();
}

// The cloud's pointer is cleared before the builder is freed, and only if it is still this
// builder, so one installed by somebody else stays in place.
void BSI_Direct::DropBuilder() {
  if (builder_ != nullptr && cloud_ != nullptr && cloud_->getGrower() == builder_.get())
    cloud_->setGrower(nullptr);
  builder_.reset();
}

// pairs_ points into pair_texts_, so both go together. Resetting sls_loaded_ makes the next
// EnsureConversion look the table up again.
void BSI_Direct::FreeConversion() {
  pairs_.clear();
  pair_count_ = 0;
  pair_texts_.reset();
  output_.clear();
  sls_loaded_ = 0;
}

int BSI_Direct::Open_Session(const char* file, int pool, Session* session, int kind) {
  // A reopening reads its own file, never the previous one as secondary.
  resolver_->close();
  if (file == nullptr || resolver_->open(file, 0) != 0) {
    if (kind != kTree) {
      LogMessage(KDZAE0004W, kOpen, "Failed to open file '%s'.", AsFileName(file != nullptr ? file : ""));
      return -1;
    }
  }

  short builder_mode = AddwordBuilder::kPhonetic;
  switch (kind) {
    case kPhonetic: {
      resolver_->SetStanza("Phonetic Baseform Builder");
      int build = 1;
      resolver_->Parameter("Build Baseforms", build, 1, -INT_MAX, INT_MAX);
      // A 0 refuses the opening before session_, cloud_ or an installed builder has been changed.
      if (build == 0) return -1;
      resolver_->Parameter("Reject Thresh", reject_thresh_, 0.0, -1e30, 1e30);
      resolver_->Parameter("Reject Thresh Scale", reject_scale_, 0.5, -1e30, 1e30);
      build_mode_ = build;
      builder_mode = AddwordBuilder::kPhonetic;
      break;
    }
    case kAcoustic:
      build_mode_ = 2;
      builder_mode = AddwordBuilder::kAcoustic;
      break;
    // build_mode_ keeps its earlier value here: 0 if no other kind was opened before, and then
    // Delete_Baseform answers 0 without deleting.
    case kTree:
      resolver_->SetStanza("Testree Control");
      builder_mode = AddwordBuilder::kTreeOnly;
      break;
    default:
      return -1;
  }

  session_ = session;
  reco_parms_ = session != nullptr ? session->getRecoParms() : nullptr;
  BsfCloud* cloud = session != nullptr ? session->getBaseformCloud() : nullptr;
  if (cloud != cloud_) {
    // Must come before cloud_ changes, because DropBuilder uninstalls from the cloud that cloud_
    // names.
    DropBuilder();
    cloud_ = cloud;
  }
  personal_pool_ = cloud_ != nullptr ? cloud_->Pool(pool) : nullptr;
  // A pool that is not dynamic counts as no personal pool. Only kTree goes on without one, and it
  // still needs a cloud.
  if (personal_pool_ == nullptr || personal_pool_->IsDynamic() == 0) {
    personal_pool_ = nullptr;
    if (kind != kTree || cloud_ == nullptr) return -1;
  }

  std::unique_ptr<AddwordBuilder> builder = MakeAddwordBuilder();
  if (builder == nullptr) {
    LogMessage(KDZAE0001W, kOpen, "Failed to allocate storage for '%s'.", "Grower");
    return 61;
  }
  // The old builder goes only once the new one exists, so a failed allocation leaves the old one
  // installed.
  DropBuilder();
  builder_ = std::move(builder);
  cloud_->setGrower(builder_.get());

  const int rc = builder_->Initialize(resolver_.get(), cloud_->getBsfTrans(), session, builder_mode);
  last_spelling_.clear();
  FreeConversion();
  return rc;
}

int BSI_Direct::Close_Session() {
  Morvind::Sequence(Trace, 3, "BSI_Direct Close_Session");
  DropBuilder();
  cloud_ = nullptr;
  personal_pool_ = nullptr;
  FreeConversion();
  resolver_->close();
  return 0;
}

int BSI_Direct::Reset_Temp_Pool() {
  Morvind::Sequence(Trace, 3, "BSI_Direct Reset_Temp_Pool");
  BsfPool* temp = cloud_ != nullptr ? cloud_->TempPool() : nullptr;
  if (temp == nullptr) return 1;
  temp->Delete(nullptr, nullptr, 0);
  const char* silence = SilenceSpelling(reco_parms_);
  iterator_ = BsfCloudIterator{};
  BsfTrans* trans = cloud_->getBsfTrans();
  // The silence word is added back only if the search, made after the emptying, finds no baseform
  // for it. It is stored as a single phone.
  if (cloud_->Find_Baseform(iterator_, silence, 0, 0, 0, 0) < 0 && trans != nullptr &&
      trans->silence_phone > 0) {
    const unsigned char phone = static_cast<unsigned char>(trans->silence_phone);
    temp->Add(silence, "", &phone, 1, 1);
  }
  return 0;
}

int BSI_Direct::SetAutoAddword(int value) {
  Morvind::Sequence(Trace, 3, "BSI_Direct SetAutoAddword");
  AddwordBuilder* builder = Builder();
  if (builder == nullptr) return 40;
  // Only the low bit is stored, yet the full value is compared: 3 stores 1 and answers 40. Where
  // auto add-word is not allowed the state becomes 0, so only a value of 0 succeeds.
  builder->SetAutoState(builder->AllowAutoAddword() > 0 ? (value & 1) : 0);
  return builder->AutoState() == value ? 0 : 40;
}

int BSI_Direct::QueryAutoAddword(int* value) {
  Morvind::Sequence(Trace, 3, "BSI_Direct QueryAutoAddword");
  AddwordBuilder* builder = Builder();
  const int state = builder != nullptr && builder->AllowAutoAddword() > 0 ? builder->AutoState() : 0;
  if (value != nullptr) *value = state;
  return 0;
}

int BSI_Direct::Set(int item, int value) {
  Morvind::Sequence(Trace, 3, "BSI_Direct Set");
  KEL_TRACE(Logfile::VOC, 2, "BSI_Direct::Set item %d to %d\n", item, value);
  return 0;
}

int BSI_Direct::Query(int item, int* value) {
  Morvind::Sequence(Trace, 3, "BSI_Direct Query");
  KEL_TRACE(Logfile::VOC, 2, "BSI_Direct::Query item %d\n", item);
  if (value != nullptr) *value = 0;
  return 0;
}
