// The IMAP form of a mailbox name, as the IMAP4 watcher and the programs
// that name a mailbox send it.
#pragma once

#include <QString>

namespace tly {

// The mailbox name as an IMAP quoted string: non-ASCII characters in IMAP's
// modified UTF-7, then "\" and '"' escaped, the whole in double quotes.
QString IMAPQuotedMailboxName(const QString& name);

}  // namespace tly
