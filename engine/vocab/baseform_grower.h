#pragma once

class BsfCloud;

// What baseform lookup asks of the add-word pronunciation builder.
class BaseformGrower {
 public:
  BaseformGrower() = default;
  virtual ~BaseformGrower() = default;
  BaseformGrower(const BaseformGrower&) = delete;
  BaseformGrower& operator=(const BaseformGrower&) = delete;

  // Whether lookups may build baseforms for unknown words.
  virtual bool AutoAddword() const = 0;
  // Finds or builds baseforms of word into pool of cloud; 0 or more done.
  virtual int Check_Baseform(const char* word, int pool, int mode, int set, BsfCloud* cloud) = 0;
};

// The builder until the pronunciation service installs one: never builds.
class NoBaseformGrower : public BaseformGrower {
 public:
  bool AutoAddword() const override { return false; }
  int Check_Baseform(const char*, int, int, int, BsfCloud*) override { return -1; }
};
