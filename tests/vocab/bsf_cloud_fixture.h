#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bsf_trans_fixture.h"
#include "fixtures/pool_files.h"
#include "fixtures/temp_dir.h"
#include "vocab/bsf_cloud.h"

// A cloud over the toy translator in a temporary directory.
namespace bsf_cloud_fixture {

// Toy phone numbers.
enum : unsigned char { kX = 2, kA = 3, kB = 4, kC = 5, kD = 6, kE = 7, kI = 8, kO = 9, kU = 10, kBound = 11 };
constexpr int kToyPhones = 12;

struct Cloud {
  fixtures::TempDir dir;
  std::unique_ptr<BsfTrans> trans;
  std::unique_ptr<BsfCloud> cloud;

  // files: the translator; lang: the cloud's language alphabet or null.
  explicit Cloud(const acoustic_fixture::TranslatorFiles& files = acoustic_fixture::ToyTranslatorFiles(),
                 const char* lang = nullptr)
      : trans(std::make_unique<BsfTrans>(nullptr)), cloud(std::make_unique<BsfCloud>(nullptr, lang)) {
    loaded = bsf_trans_fixture::Load(*trans, files, dir);
    cloud->setBsfTrans(trans.get());
  }
  ~Cloud() {
    cloud.reset();
    trans.reset();
  }

  // Writes a version-0 user pool of records and loads it into set 0.
  int AddUserPool(const std::string& name, const std::vector<fixtures::PoolRecord>& records,
                  const std::string& lang = "en_USR") {
    const std::string path = dir.file(name);
    if (!fixtures::WriteUserPool(path, 0, lang, records)) return -100;
    return cloud->Add_Pool(path.c_str(), 1);
  }
  // Phones of id as bytes; "?" when it names none.
  std::string Phones(int id) {
    const uint8_t* b = cloud->PPhones(id);
    return b == nullptr ? std::string("?") : std::string(reinterpret_cast<const char*>(b + 1), b[0]);
  }
  int Find(const char* spelling, int mode = 0, int glue = 0, int set = 0, int build = 0) {
    BsfCloudIterator it;
    return cloud->Find_Baseform(it, spelling, mode, glue, set, build);
  }
  // Every baseform of spelling with mode 0 in set, as phone bytes.
  std::vector<std::string> All(const char* spelling, int set = 0) {
    std::vector<std::string> out;
    BsfCloudIterator it;
    for (int id = cloud->Find_Baseform(it, spelling, 0, 0, set, 0); id >= 0;
         id = cloud->Find_Baseform(it, nullptr, 0, 0, set, 0))
      out.push_back(Phones(id));
    return out;
  }

  int loaded = -1;
};

inline std::string P(std::initializer_list<unsigned char> phones) {
  return std::string(phones.begin(), phones.end());
}

inline int PoolOf(int id) { return id >> 20; }

}  // namespace bsf_cloud_fixture
