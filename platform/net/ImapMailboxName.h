// The IMAP form of a mailbox name, as the IMAP4 watcher and the programs
// that name a mailbox send it.
#pragma once

#include <QString>

namespace tly {

// The mailbox name as an IMAP quoted string: non-ASCII characters in IMAP's
// modified UTF-7, then "\" and '"' escaped, the whole in double quotes.
QString IMAPQuotedMailboxName(const QString& name);

// A mailbox name as a server lists it, decoded from IMAP's modified UTF-7
// ("&-" is "&", "&...-" modified Base64 of UTF-16); a malformed run is
// kept as it stands.
QString DecodeIMAPMailboxName(const QString& name);

}  // namespace tly
