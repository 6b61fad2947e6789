/*
 * Implements the hook interfaces a session calls with plain values, a counter and a call list, so
 * a test can set what the session reads and see what it did. FakeDecoder is reached through the
 * installed decoder pointer, which InstalledDecoder sets and puts back.
 */
#pragma once

#include <string>
#include <vector>

#include "server/session.h"
#include "server/session_hooks.h"

// Stand-ins for the front end and decoder objects a session points at.
namespace server_test {

class FakeRecoParms : public SessionRecoParms {
 public:
  int RejectionThreshold() const override { return threshold; }
  void SetRejectionThreshold(int value) override { threshold = value; }
  int threshold = -100;
};

class FakeKnob : public SessionKnob {
 public:
  FakeKnob(bool is_dynamic, int m) : dynamic(is_dynamic), mode(m) {}
  bool IsDynamic() const override { return dynamic; }
  void SetDynamic(bool d) override { dynamic = d; }
  int Mode() const override { return mode; }
  void SetMode(int m) override { mode = m; }
  bool dynamic;
  int mode;
};

class FakeLabelSource : public LabelSource {
 public:
  void Write_Mnr() override { ++writes; }
  int writes = 0;
};

struct FakeLabelBuffer : LabelBufferHead {
  int frames = 0;
};

// Records the calls and answers with a set result.
class FakeDecoder : public SessionDecoder {
 public:
  // A successful load sets ProtUsers to 1 and an unload takes one off; a failed load is noted but
  // leaves the count alone. A null path is noted as empty text.
  int LoadProtData(Session& session, int deferred, const char* path) override {
    calls.push_back("load " + std::to_string(deferred) + " " + (path ? path : ""));
    if (load_result == 0) session.getProtData().ProtUsers = 1;
    return load_result;
  }
  void UnloadProtData(Session& session, int deferred) override {
    calls.push_back("unload " + std::to_string(deferred));
    --session.getProtData().ProtUsers;
  }
  int load_result = 0;
  std::vector<std::string> calls;
};

// Installs a decoder for a test's lifetime.
class InstalledDecoder {
 public:
  // Holds a plain pointer, so the decoder has to outlive this object. Nested installs unwind in
  // reverse order, and copying is barred because a copy would restore a second time.
  explicit InstalledDecoder(SessionDecoder* d) : previous_(InstallSessionDecoder(d)) {}
  ~InstalledDecoder() { InstallSessionDecoder(previous_); }
  InstalledDecoder(const InstalledDecoder&) = delete;
  InstalledDecoder& operator=(const InstalledDecoder&) = delete;

 private:
  SessionDecoder* previous_;
};

}  // namespace server_test
