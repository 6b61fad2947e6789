/*
 * Supplies what the phonetics tests need around the class under test: rank tables, network files
 * on disk and a client that receives messages. FakeRanks and Watcher take effect when constructed,
 * while NetworkFiles has to be written before its resolver can be used. Watcher empties the
 * client's queue on each read and turns the messages into plain vectors that tests can compare.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/phone_network_files.h"
#include "fixtures/temp_dir.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "frontend/phonetics.h"
#include "frontend/rank_probabilities.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/notify_msgs.h"
#include "server/fake_handlers.h"
#include "server/notify_groups.h"

namespace phonetics_test {

// Rank tables with a fixed list, installed while alive.
class FakeRanks : public RankProbabilities {
 public:
  // Remembers the tables that were installed before, for the destructor to put back. Nested
  // instances must therefore end in reverse order; a copy would restore them a second time, hence
  // the deleted copies.
  FakeRanks(std::vector<float> list, float floor) : list_(std::move(list)), floor_(floor) {
    previous_ = InstallRankProbabilities(this);
  }
  ~FakeRanks() override { InstallRankProbabilities(previous_); }
  FakeRanks(const FakeRanks&) = delete;
  FakeRanks& operator=(const FakeRanks&) = delete;

  int Ranks() const override { return static_cast<int>(list_.size()); }
  float FloorProbability() const override { return floor_; }
  // The pointer handed out leads into list_ and is good only while this object lives.
  int GetProbList(int* count, const float** probabilities) const override {
    *count = static_cast<int>(list_.size());
    *probabilities = list_.data();
    return 0;
  }

 private:
  std::vector<float> list_;
  float floor_;
  RankProbabilities* previous_;
};

// Writes a network and a stanza file naming it (plus extra "Phonetics"
// lines), then opens a resolver on its "Phonetics" stanza.
class NetworkFiles {
 public:
  // Stops with false at the first step that fails. A repeated call replaces the resolver, so a
  // reference taken from resolve() earlier no longer holds.
  bool Write(const acoustic_fixture::PhoneNetwork& network,
             const std::vector<acoustic_fixture::StanzaLine>& extra = {}) {
    acoustic_fixture::PhoneNetworkFiles files;
    if (!acoustic_fixture::WritePhoneNetwork(dir_.path(), "net", network, &files)) return false;
    std::vector<acoustic_fixture::StanzaLine> lines = acoustic_fixture::PhoneNetworkStanza(files);
    lines.insert(lines.end(), extra.begin(), extra.end());
    path_ = dir_.file("model.aid");
    if (!acoustic_fixture::WriteFileAtomic(path_, acoustic_fixture::StanzaText(lines))) return false;
    resolve_ = std::make_unique<Resolve>("test", 4, 0);
    if (resolve_->open(path_.c_str(), kStanzaReadOnly) != 0) return false;
    resolve_->SetStanza("Phonetics");
    return true;
  }
  // Valid only after Write has got as far as creating the resolver; before that the pointer is
  // null.
  Resolve& resolve() { return *resolve_; }
  const fixtures::TempDir& dir() const { return dir_; }

 private:
  // Declared first and so destroyed last, after the resolver that has a file in it open.
  fixtures::TempDir dir_;
  std::string path_;
  std::unique_ptr<Resolve> resolve_;
};

// One phonetics notification as a client reads it.
struct Notice {
  std::vector<int16_t> ids;
  std::vector<int16_t> scores;
  std::vector<int16_t> zeros;  // the two unused arrays, one after the other
};

// A client registered for phonetics and audio echo on the real bridge.
class Watcher {
 public:
  // Relies on own_ being declared before world_: members are set up in that order, and world_
  // binds to what own_ points to.
  Watcher() : own_(std::make_unique<server_test::ClientWorld>()), world_(*own_) { Attach(0x51); }
  // Another client of world.
  Watcher(server_test::ClientWorld& world, int appid) : world_(world) { Attach(appid); }
  void Attach(int appid) {
    appid_ = appid;
    // Must come before the registrations, which look up their handle through record_.
    record_ = world_.Add(appid, &peer_);
    Register(kNotifyPhonetics, 1);
    Register(kNotifyAudioEcho, 1);
  }
  server_test::ClientWorld& World() { return world_; }
  int Register(int16_t item, int on) {
    return Register_Notification(appid_, world_.Handle(record_), item, on);
  }
  // Everything waiting on the client's end.
  std::vector<SpchMsgPtr> All() {
    std::vector<SpchMsgPtr> all;
    for (;;) {
      std::vector<SpchMsgPtr> batch = server_test::ClientWorld::Drain(peer_);
      // A full batch of 64 may have left more behind, so 130 messages are read as 64, 64 and 2;
      // after exactly 64 an empty batch ends the loop.
      const bool more = batch.size() == 64;
      for (SpchMsgPtr& m : batch) all.push_back(std::move(m));
      if (!more) return all;
    }
  }
  // Phonetics notifications received since the last call; other messages
  // are dropped.
  std::vector<Notice> Phonetics() {
    // Echo blocks are among the messages dropped, just as Echoes() drops notices, so a test that
    // needs both kinds from one stretch has to use All().
    std::vector<Notice> out;
    for (const SpchMsgPtr& m : All()) {
      if (m->type() != static_cast<uint32_t>(TQ_PHONETICS)) continue;
      int frames = -1;
      const int16_t* a[4] = {};
      if (TqGetPhonetics(m.get(), &frames, &a[0], &a[1], &a[2], &a[3]) != 0) continue;
      Notice n;
      // Copied, so that a Notice does not depend on its message.
      n.ids.assign(a[0], a[0] + frames);
      n.scores.assign(a[1], a[1] + frames);
      n.zeros.assign(a[2], a[2] + frames);
      n.zeros.insert(n.zeros.end(), a[3], a[3] + frames);
      out.push_back(std::move(n));
    }
    return out;
  }
  // Echo blocks received since the last call.
  std::vector<std::vector<int16_t>> Echoes() {
    std::vector<std::vector<int16_t>> out;
    for (const SpchMsgPtr& m : All()) {
      if (m->type() != static_cast<uint32_t>(TQ_AUDIO_ECHO)) continue;
      std::vector<int16_t> block;
      const int32_t n = m->I32(tq_audio_echo_msg::kSamples);
      const uint32_t at = m->U32(tq_audio_echo_msg::kData);
      // Samples are two bytes each: sample 3 is read at offset at + 6.
      for (int32_t i = 0; i < n; ++i) block.push_back(m->I16(at + 2 * static_cast<uint32_t>(i)));
      out.push_back(std::move(block));
    }
    return out;
  }

 private:
  std::unique_ptr<server_test::ClientWorld> own_;
  server_test::ClientWorld& world_;
  int appid_ = 0;
  int record_ = -1;
  int peer_ = -1;
};

}  // namespace phonetics_test
