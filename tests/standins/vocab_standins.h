#pragma once

#include "vocab/addword_builder.h"

// The add-word builder of a program without the add-word library:
// initialises so that tasks load, never allows automatic add-word and
// refuses every build with 49. vocab_standins.cpp installs a factory of it
// before main.
class StandInAddwordBuilder : public AddwordBuilder {
 public:
  int Check_Baseform(const char*, int, int, int, BsfCloud*) override { return kNotAllowed; }
  int Initialize(Resolve*, BsfTrans*, Session*, short mode) override {
    mode_ = mode;
    return 0;
  }
  int Check_Pronunciation(const char*, const char*, int, int, BsfCloud*) override { return kNotAllowed; }
  int Do_Word(const char*, const char*, short, int, short, BsfTrans*) override { return kNotAllowed; }
  int Do_Word_LM_only(const char*) override { return kNotAllowed; }
  std::string BestBaseformB(int) override { return std::string(); }
  std::string BestTreeBaseformB(const char*, int, int) override { return std::string(); }
  int Makebdy(const char*, short&, short&, short&, short) override { return kNotAllowed; }
  int MakeWord(const char*, unsigned char*, int& length, unsigned&, unsigned&) override {
    length = 0;
    return kNotAllowed;
  }
  void Set_Boundary(int, int, short, const short*) override {}
  int16_t BestScore() const override { return kEmptyQueue; }
};

// Makes a StandInAddwordBuilder.
AddwordBuilderFactory StandInAddwordBuilderFactory();
