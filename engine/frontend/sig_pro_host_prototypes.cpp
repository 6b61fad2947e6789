/*
 * Loads the label prototypes of an acoustic model and keeps the trainer in step with the labeler
 * that uses them. A load first tries prototypes adapted to the speaker and then falls back on the
 * model's own; the new labeler is built aside and installed only after its init has succeeded. The
 * trainer lets go of the old labeler beforehand and is handed the new one afterwards. The
 * resolver's current stanza is shared state that decides what a lookup sees, so the order of
 * stanza changes and reads matters. Cluster changes and the feature-transform switch work on the
 * labeler already in place.
 */
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/resolve.h"
#include "frontend/sig_pro_host.h"
#include "frontend/trainer.h"
#include "server/session.h"
#include "userdata/enrollid.h"
#include "userdata/userid.h"

namespace {

constexpr const char* kPrototypesRoutine = "SigPro_Host::Load_Prototypes";
constexpr std::size_t kMaxNameLength = 130;
constexpr const char* kModelVersion = "10.0";

// The blank line and the title are written under one lock, so other log output cannot come between
// them.
void Header(const char* title) {
  if (!LoggerP->Enabled(Logfile::ENG, 1)) return;
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::ENG);
  LoggerP->Log("\n");
  LoggerP->Header(title);
  LoggerP->Unlock();
}

int ReadPrototypeInt(Resolve& resolve, const char* tag, int def) {
  int value = def;
  resolve.Parameter(tag, value, def, -INT_MAX, INT_MAX);
  return value;
}

// Returns a copy, so the text stays valid through later lookups. A null result becomes an empty
// string.
std::string ReadText(Resolve& resolve, const char* tag, const char* def) {
  const char* value = def;
  resolve.Parameter(tag, value, def);
  return value != nullptr ? value : "";
}

// A file tag's path, copied out of the resolver's ring.
std::string ReadFile(Resolve& resolve, const char* tag) {
  const char* path = resolve.FileQ(tag);
  return path != nullptr ? path : "";
}

bool NameTooLong(const std::string& name) {
  // The limit is inclusive: 130 characters pass, 131 are logged and refused.
  if (name.size() <= kMaxNameLength) return false;
  LogMessage(KDZAE0207W, kPrototypesRoutine, "Acoustic ID name '%s' is too long.", AsText(name.c_str()));
  return true;
}

int ClusterOf(const char* user, const char* enrollment, const std::string& alias) {
  Enrollid enrollments;
  int cluster = 0;
  // A failed query counts as cluster 0, whatever it may have written.
  if (enrollments.Query_Cluster(user, enrollment, alias.c_str(), &cluster) != 0) cluster = 0;
  return cluster;
}

// Leaves the resolver on the general parameters whatever way a load ends.
class ParametersAfterwards {
 public:
  explicit ParametersAfterwards(Resolve& resolve) : resolve_(resolve) {}
  ~ParametersAfterwards() { resolve_.SetStanza("Parameters"); }
  ParametersAfterwards(const ParametersAfterwards&) = delete;
  ParametersAfterwards& operator=(const ParametersAfterwards&) = delete;

 private:
  Resolve& resolve_;
};

}  // namespace

// Needs user, enrollment and labels_per_row, which Initialize sets first. A failure before
// InstallLabeler leaves the old labeler in place; a failing Init_LDA is reported after the new one
// is installed.
int SigPro_Host::Load_Prototypes(const char* acoustic_id) {
  if (acoustic_id == nullptr) {
    Header("AP: Unload Prototypes");
    // The trainer lets go of the labeler before it is deleted.
    ReleaseTrainerForLoad();
    DropLabeler();
    return 0;
  }

  // 1, 2.
  Header("AP: Load Prototypes");
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", "Acoustic Id", acoustic_id);
  Resolve* resolve = resolver();
  if (resolve == nullptr) return -1;
  ParametersAfterwards restore(*resolve);
  // Read before the stanza changes, so the caller must have left the resolver on the general
  // parameters.
  const int lda_switch = ReadPrototypeInt(*resolve, "LDA Enable", 0);
  resolve->SetStanza("Prototypes");
  // The acoustic id is its own alias unless the stanza names another; the enrollment queries below
  // use the alias.
  const std::string alias = ReadText(*resolve, "AliasName", acoustic_id);
  const int clustered_setting = ReadPrototypeInt(*resolve, "Clustered", 0);
  const std::string model_version = ReadText(*resolve, "Version", kModelVersion);

  // 3.
  if (NameTooLong(alias)) return -1;

  // 4. The trainer lets go of the labeler before it can be replaced.
  ReleaseTrainerForLoad();
  lda_on = lda_switch;
  auto next = std::make_unique<RLabel3>();
  next->setSession(session_);
  int next_cluster = -1;
  std::string location;
  std::string name;
  std::string version;
  bool adapted = false;

  // 5. Prototypes adapted to the speaker.
  Enrollid enrollments;
  int processed = 0;
  // A failed query or a count of 0 skips the adapted load and the migration alike and goes
  // straight to the model's own prototypes.
  if (enrollments.Query_Processed(user, enrollment, alias.c_str(), &processed) == 0 &&
      processed >= 1) {
    Userid users;
    const char* directory = nullptr;
    if (users.Map_To_Directory(user, &directory) == 0 && directory != nullptr) {
      location = directory;
      KEL_TRACE(Logfile::ENG, 2, "    %-24s %s\n", "Location", location.c_str());
      char text[64] = {};
      enrollments.Query_Version(user, enrollment, text, sizeof text, "Enroll");
      version = text;
      char alias_version[64] = {};
      // True only when a version is recorded for this alias and it is not the model's. With a
      // model at 10.0, a recorded 9.0 blocks the adapted load, while a failed query lets it be
      // tried.
      const bool differs =
          enrollments.Query_Version(user, enrollment, alias_version, sizeof alias_version,
                                    alias.c_str()) == 0 &&
          model_version != alias_version;
      name = alias;
      if (!differs && next->init(location.c_str(), name.c_str(), -1, version.c_str(),
                                 labels_per_row, resolve, 0) == 0)
        adapted = true;
    }
    // 6. Not usable: the enrollment file may need migrating.
    if (!adapted) {
      char info[64] = {};
      // Migration is skipped when Info already says 10.0. After a successful conversion the
      // adapted load is not retried; the model's own prototypes are used for this load.
      if (enrollments.Query_Version(user, enrollment, info, sizeof info, "Info") != 0 ||
          std::strcmp(info, kModelVersion) != 0) {
        if (enrollments.Convert_to_SIP(user, enrollment, alias.c_str()) != 0) {
          const char* path = nullptr;
          if (enrollments.Map_To_Edes_File(user, enrollment, &path) != 0 || path == nullptr)
            path = enrollment;
          LogMessage(KDZAE0214W, kPrototypesRoutine, "Failed to migrate EID file '%s'.", AsFileName(path));
          return -1;
        }
      }
    }
  }

  // 7. The acoustic model's own prototypes.
  if (!adapted) {
    // Set again because next->init was handed the resolver and could have moved it.
    resolve->SetStanza("Prototypes");
    // The code -2 keeps a model that requires training apart from an ordinary failure.
    if (ReadPrototypeInt(*resolve, "MinTraining", 0) > 0) return -2;
    version = "0";
    location = ReadFile(*resolve, "Location");
    name = ReadText(*resolve, "Name", alias.c_str());
    if (NameTooLong(name)) return -1;
    if (clustered_setting > 0) {
      next_cluster = ClusterOf(user, enrollment, alias);
      char section[Resolve::kNameSize];
      // A cluster has a stanza of its own, named by alias and number: alias "abc" in cluster 3
      // reads "abc3". Tags not found there keep the values from Prototypes.
      std::snprintf(section, sizeof section, "%s%d", alias.c_str(), next_cluster);
      resolve->SetStanza(section);
      if (resolve->Lookup("Location") != nullptr) location = ReadFile(*resolve, "Location");
      if (resolve->Lookup("Name") != nullptr) {
        name = ReadText(*resolve, "Name", name.c_str());
        if (NameTooLong(name)) return -1;
      }
    }
    if (next->init(location.c_str(), name.c_str(), next_cluster, version.c_str(), labels_per_row,
                   resolve, 1) != 0)
      return -1;
  }

  // 8.
  InstallLabeler(std::move(next));
  // Set only after the installation, so an earlier failure leaves these fields describing the old
  // labeler. HandTrainerOver reads cluster and enroll_version and must follow.
  cluster = next_cluster;
  clustered = clustered_setting > 0;
  enroll_version = version;

  // 9.
  HandTrainerOver(alias.c_str(), location.c_str(), name.c_str());

  // 10, 11. The names of the files that belong to the prototypes.
  cluster_suffix.clear();
  // Queried afresh because next_cluster is still -1 when adapted prototypes were installed, while
  // the file names need the real cluster.
  if (clustered) cluster_suffix = std::to_string(ClusterOf(user, enrollment, alias));
  resolve->SetStanza("Prototypes");
  // Read again from Prototypes, since the local location and name may point to the speaker's
  // directory or a cluster's stanza. Location "/m", name "abc" and suffix "3" give the base
  // "/m/abc3".
  prototype_location = ReadFile(*resolve, "Location");
  prototype_name = ReadText(*resolve, "Name", alias.c_str());
  resolve->SetStanza("Parameters");
  const std::string base = prototype_location + "/" + prototype_name + cluster_suffix;

  // 12, 13.
  if (lda_on != 0) {
    const std::string matrix = base + ".mat";
    const int rc = features.Init_LDA(matrix.c_str(), 0);
    if (rc != 0) {
      lda_on = 0;
      return rc;
    }
  }
  const std::string ref = base + ".ref";
  frames.Init_Silence2(clustered ? ref.c_str() : nullptr);
  return 0;
}

// Only a trainer whose set-up is complete is released. Leaving kInitDone makes a second call do
// nothing and tells HandTrainerOver to initialise again.
void SigPro_Host::ReleaseTrainerForLoad() {
  Trainer* t = trainer();
  if (t == nullptr || t->init_pending != Trainer::kInitDone) return;
  t->init_pending = Trainer::kReleased;
  if (t->mode != Trainer::kOff) t->release();
}

void SigPro_Host::HandTrainerOver(const char* alias, const char* location, const char* name) {
  Trainer* t = trainer();
  if (t == nullptr) return;
  const char* version = enroll_version.c_str();
  if (t->mode == Trainer::kFullSetUp && t->init_pending != Trainer::kInitDone) {
    t->init_pending = Trainer::kInitDone;
    t->initialize(user, enrollment, cluster, location, name, alias, version, labels_per_row,
                  labeler.get());
  } else if (t->mode == Trainer::kFeatureTransform && t->init_pending != Trainer::kInitDone) {
    // This form of initialize takes no file names, so they are saved beforehand.
    t->saveFileNamesForMllr(user, enrollment, cluster, location, name, alias, version);
    t->init_pending = Trainer::kInitDone;
    t->initialize(labels_per_row, labeler.get());
  } else {
    t->saveFileNamesForMllr(user, enrollment, cluster, location, name, alias, version);
  }
  if (t->mode == Trainer::kOff && session_ != nullptr && session_->getenroll_type() > 0)
    session_->setenroll_type(8);
}

// Moves the current labeler to the speaker's present cluster without a full load. Having no
// labeler, no positive cluster, a failed query or an unchanged cluster counts as nothing to do and
// returns 0.
int SigPro_Host::Reload_Acoustics(int16_t, int) {
  if (session_ == nullptr) return -1;
  if (labeler == nullptr || labeler->QueryCluster() <= 0) return 0;
  const char* acoustic_id = session_->getAcousticId();
  if (acoustic_id == nullptr) return 0;
  Enrollid enrollments;
  int wanted = 0;
  if (enrollments.Query_Cluster(user, enrollment, acoustic_id, &wanted) != 0 ||
      wanted == labeler->QueryCluster())
    return 0;
  Resolve* resolve = resolver();
  if (resolve == nullptr || labeler->init(wanted, labels_per_row, resolve) != 0) {
    LogMessage(KDZAE0215W, "SigPro_Host::Reload_Acoustics", "Failed to reload acoustic ID '%s'.",
               AsText(acoustic_id));
    return -1;
  }
  // Recorded after init has succeeded; on failure both fields keep the previous cluster.
  cluster = wanted;
  if (clustered) cluster_suffix = std::to_string(wanted);
  return 0;
}

// Switching on replaces whatever mode the trainer had and falls back to kOff if it cannot
// initialise. Switching off touches only the feature-transform mode; values other than 0 and 1 do
// nothing.
void SigPro_Host::setMllr(int on) {
  Trainer* t = trainer();
  if (t == nullptr) return;
  if (on == 1) {
    t->mode = Trainer::kFeatureTransform;
    if (t->initialize(labels_per_row, labeler.get()) == 0) {
      t->init_pending = Trainer::kInitDone;
    } else {
      t->release();
      t->mode = Trainer::kOff;
    }
  } else if (on == 0 && t->mode == Trainer::kFeatureTransform) {
    t->release();
    t->mode = Trainer::kOff;
  }
}
