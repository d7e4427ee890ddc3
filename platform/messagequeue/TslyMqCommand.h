// The tslymq command: creates queues, sends, peeks at and receives messages
// and lists queues and messages (see Usage in the source for the syntax).
#pragma once

#include <QStringList>

#include <cstdio>

namespace tly {

// Exit codes of the command.
inline constexpr int kTslyMqOk = 0;
inline constexpr int kTslyMqFailed = 1;  // bad queue path, missing queue, I/O error
inline constexpr int kTslyMqUsage = 2;   // wrong command line
inline constexpr int kTslyMqEmpty = 3;   // peek or receive on an empty queue

// Runs one command; arguments exclude the program name. Results go to out,
// messages to err.
int RunTslyMq(const QStringList& arguments, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace tly
