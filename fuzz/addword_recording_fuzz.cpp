// Add-word recording fuzz target: a recording's plain cepstra file, as
// arbitrary bytes, through the recorded word's boundary (silence and mumble
// matches of the detailed match over the live front end's labels) and the
// acoustic-only builder, on the acoustic fixture's model. Input: byte 0
// picks the operation (bit 0: MakeWord, else Makebdy; bit 1: search for a
// second stretch); the rest is the file.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/model_set.h"
#include "addword/acadwo.h"
#include "addword/awpclass.h"
#include "foundation/morvind.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "foundation/sysvars.h"
#include "frontend/label_buffer.h"
#include "frontend/sig_pro_host.h"
#include "match/detailed_match.h"
#include "match/dm.h"
#include "match/rank_data.h"
#include "server/search_hooks.h"
#include "server/session.h"
#include "vocab/bsf_trans.h"

#include "fuzz_util.h"

namespace {

// The first input builds one process-wide rig that joins a session to the acoustic model, the
// front end, the detailed match and a builder. Each input then overwrites a single recording file
// and runs one builder operation on it. Since the rig carries over from input to input, the entry
// point ends by checking that the builder holds no labels and the match queue is empty; leftovers
// would make a later input fail for an earlier one's reason.
Morvind g_log_holder;

using fuzz_util::Check;
using fuzz_util::WriteAll;

// These names form the enrollment file's path and are passed to the front end's Initialize, so
// both uses must agree.
constexpr const char* kUser = "fuzzer";
constexpr const char* kEnrollment = "enr1";
// Counts the operation byte as well as the file.
constexpr std::size_t kMaxInput = 1u << 18;

// Gives the search a decoder to report to and drops the time charges it receives.
class QuietDecoder : public SearchDecoder {
 public:
  void dc_timechrg(int, int) override {}
};

// The session is handed plain pointers to the members below it, so they must live as long as it is
// used; the rig is never deleted.
struct Rig {
  Session session;
  std::unique_ptr<Resolve> resolve;
  std::unique_ptr<BsfTrans> trans;
  std::unique_ptr<RankData> ranks;
  std::unique_ptr<SigPro_Host> host;
  std::unique_ptr<detailedMatch> dm;
  labelBuffer buffer;
  QuietDecoder decoder;
  std::vector<int32_t> transitions;
  std::unique_ptr<AWP_Class> builder;
  std::string recording;
};

// The order of steps matters: later parts are built from the resolver, the translator and the
// session set up before them.
Rig& TheRig() {
  static Rig* r = [] {
    const std::string base = fuzz_util::ScratchDirectory("/tmp/addword_recording_fuzz.XXXXXX");
    const std::string users = base + "/users";
    const std::string user_dir = users + "/" + kUser;
    const std::string models = base + "/models";
    Check(mkdir(users.c_str(), 0775) == 0);
    Check(mkdir(user_dir.c_str(), 0775) == 0);
    Check(mkdir(models.c_str(), 0775) == 0);
    const std::string eid = "Enroll:\n\tVersion = 01\nInfo:\n\tVersion = 10.0\n";
    Check(WriteAll(user_dir + "/" + kEnrollment + ".eid", eid.data(), eid.size()));
    // The user directories and the .eid file already exist when the variable is set, and it is set
    // before the front end is started with the user's name.
    setenv("SPCH_USERS", users.c_str(), 1);
    sysvend();
    acoustic_fixture::ModelSetOptions options;
    Check(acoustic_fixture::WriteModelSet(models, options));

    auto* made = new Rig;  // lives for the process
    const std::string aid = acoustic_fixture::ModelSetPaths(models, options).aid;
    made->resolve = std::make_unique<Resolve>("acoustic", 14, 30);
    Check(made->resolve->open(aid.c_str(), kStanzaReadOnly) == 0);
    made->resolve->SetStanza("Parameters");
    made->session.setResolve(made->resolve.get());
    made->session.setAcousticId(options.id.c_str());
    made->session.setmsecs_per_frame(10.0);
    setSessionState(&made->session);
    InstallSearchDecoder(&made->decoder);
    made->trans = std::make_unique<BsfTrans>(&made->session);
    Check(made->trans->Initialize(&made->session, *made->resolve, aid.c_str()) == 0);
    made->ranks = std::make_unique<RankData>();
    Check(made->ranks->Init(made->trans.get(), made->resolve.get()) == 0);
    made->session.getProtData().ProtBsfTrans = made->trans.get();
    made->session.setRankData(made->ranks.get());
    // The resolver keeps a current stanza and has since been passed to two initialisers, so the
    // stanza is selected again rather than assumed.
    made->resolve->SetStanza("Parameters");
    made->host = std::make_unique<SigPro_Host>();
    Check(made->host->Connect() == 0);
    int labels = 0;
    int frames = 0;
    Check(made->host->Initialize(kUser, kEnrollment, labels, frames, nullptr) == 0);
    made->session.setLabel_Source(made->host.get());
    // The ranks per frame must be those the model set was written with, hence the shared options.
    Check(made->buffer.initBuffer(8, 100, options.ranks_per_frame) == 0);
    made->buffer.startUtterance();
    made->session.setlabelBuf(&made->buffer);
    made->dm.reset(createDM(made->resolve.get(), made->trans.get()));
    Check(made->dm != nullptr);
    made->session.setDM(made->dm.get());

    // Every arc may follow every other: the search has paths to find.
    const int arcs = made->trans->GetNumArcs();
    // A square table with one score for each pair of arcs: 50 arcs take 2500 entries. Its data
    // pointer goes to Acadwo, so the vector is kept in the rig and not resized.
    made->transitions.assign(static_cast<std::size_t>(arcs) * static_cast<std::size_t>(arcs), -100);
    auto* acoustic = new Acadwo();  // the session's, for the process
    acoustic->setSession(&made->session);
    acoustic->Init(made->trans.get(), made->transitions.data(), 10.0f, 0.3f, 9);
    made->session.setAcadwo(acoustic);
    // The builder is not initialised from an add-word description; only the three fields below are
    // set.
    made->builder = std::make_unique<AWP_Class>();
    made->builder->session = &made->session;
    made->builder->translator = made->trans.get();
    made->builder->acoustic_available = 1;
    made->recording = base + "/utterance.cep";
    return made;
  }();
  return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  Rig& rig = TheRig();
  Check(WriteAll(rig.recording, data + 1, size - 1));
  // 0 and 2 run Makebdy, the latter asking for the second stretch; 1 and 3 both run MakeWord,
  // which ignores bit 1.
  const int op = data[0];
  if ((op & 1) != 0) {
    unsigned char phones[AWP_Class::kMaxWordPhones] = {};
    // Starts out of range, so the check below also demands that MakeWord set the count when it
    // fails.
    int count = -1;
    unsigned end = 0, start = 0;
    const int rc = rig.builder->MakeWord(rig.recording.c_str(), phones, count, end, start);
    Check(count >= 0 && count <= AWP_Class::kMaxWordPhones);
    // The stretch's ends are compared only on success.
    Check(rc != 0 || end >= start);
  } else {
    short remaining = 0, start = 0, length = 0;
    // The outputs are not examined here; what counts is the state left behind.
    rig.builder->Makebdy(rig.recording.c_str(), remaining, start, length, static_cast<short>((op >> 1) & 1));
  }
  // Whatever came, nothing stays installed or queued.
  Check(rig.builder->labels == nullptr);
  Check(detailedMatch::QueueLength() == 0);
  return 0;
}
