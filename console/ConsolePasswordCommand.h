// The command that sets the console's login: the user name in
// "Settings/user.ini" and a salted record of the password in
// "Settings/password.ini" beside the console program. The password is read
// from standard input (asked twice, without echo, on a terminal), never from
// the command line.
//
//   tslycontrolpasswd [--program-folder DIR] USER
#pragma once

#include <QIODevice>
#include <QStringList>
#include <QTextStream>

namespace tly::console {

// Runs the command (arguments without the program name). `input` gives the
// password; `interactive` asks for it twice on `prompt` with echo off.
// Returns the exit code: 0 done, 1 failed (message on `err`), 2 wrong usage.
int RunConsolePasswordCommand(const QStringList& args, QIODevice& input, bool interactive,
                              QTextStream& prompt, QTextStream& err);

}  // namespace tly::console
