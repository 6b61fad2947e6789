#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starting the outside training program. No shell is involved: the argument
// vector reaches the program as it is, so ids holding blanks, quotes or
// ";" stay single arguments and run nothing.

// The program's start result: started (pid set), or not (error is the
// errno of the fork, of opening the output file or of the exec; the child,
// if one was made, has been reaped).
struct TrainingStart {
  bool started = false;
  pid_t pid = -1;
  int error = 0;
};

// Forks and executes argv[0] with argv (argv must not be empty). The child
// takes 10 more niceness, gets default handling of SIGCHLD and SIGPIPE and
// an empty signal mask, keeps only descriptors 0 to 2, and writes its
// standard output and errors to output (relative to the working directory;
// truncated, 0644, a link there is refused). A failure before the program
// image replaces the child comes back through a close-on-exec pipe; the
// wait for that answer ends at the exec, or after wait_ms at most (then
// the child counts as started).
TrainingStart Start_Training_Program(const std::vector<std::string>& argv, const char* output,
                                     int wait_ms);
