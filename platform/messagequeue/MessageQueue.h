// Local message queues kept as spool folders, standing in for the system
// message queues of the original platform.
//
// Queue path names are written as the watchers' connection records hold them:
//   <machine>\<name>             a public queue
//   <machine>\private$\<name>    a private queue
// <machine> is "." or this computer's name (any letter case); queues of other
// computers cannot be reached. Names are compared ignoring letter case, hold 1
// to 124 characters, may not begin with "." (so not be "." or ".."), nor hold
// "/", "\" (other than the separators above), NUL or other control characters
// (C0, DEL, C1), bytes that were not valid UTF-8 (U+FFFD) or unpaired
// surrogates.
//
// On disk, under the root folder (TESSALY_QUEUES, default
// /var/lib/tessaly/queues):
//   public/<name in lower case>/      one folder per queue
//   private/<name in lower case>/
// and in each queue folder:
//   <arrival>-<sequence>.msg   one published message: <arrival> is the arrival
//                              time in milliseconds since 1970-01-01 UTC, 16
//                              digits; <sequence> a per-queue counter, 20
//                              digits. Names sort in arrival order; the head of
//                              the queue is the smallest name.
//   .lock                      flock()ed by senders while they number and
//                              publish a message; it holds "<arrival> <sequence>"
//                              of the last message published
//   .tmp/                      messages being written, before publication
// A message file holds the header lines "TSLYMQ 1", "Id=<{uuid}>",
// "Label=<label, with \\, \r and \n escaped>", "Length=<body bytes>", an empty
// line and then the body. A sender writes the file in .tmp/, flushes it to disk
// and, under the lock, renames it into the queue with the next arrival time and
// sequence, so a reader sees a message whole or not at all, and messages keep
// their order even when they arrive in the same millisecond or the clock goes
// back. A receiver reads the head and then unlinks it: only one unlink of a
// name succeeds, so two receivers never get the same message.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace tly {

class MessageQueue {
  public:
    // Limits of a message, as the original queues had them.
    static constexpr qsizetype kMaxLabelLength = 250;
    static constexpr qsizetype kMaxBodySize = 4 * 1024 * 1024;
    static constexpr qsizetype kMaxNameLength = 124;

    struct Message {
        QString Id;             // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
        QDateTime ArrivedTime;  // local time, millisecond precision
        std::uint64_t Sequence = 0;
        QString Label;
        QByteArray Body;

        // True when this message arrived after the message of the given
        // arrival time and sequence (queue order).
        bool ArrivedAfter(const QDateTime& arrivedTime, std::uint64_t sequence) const;
    };

    // A queue path name taken apart.
    struct Location {
        bool Private = false;
        QString Name;          // as written
        QString RelativePath;  // "private/<name>" or "public/<name>", lower case
    };

    enum class OpenError { None, InvalidPath, NotFound, NoAccess };

    struct OpenResult;  // below: it holds a MessageQueue

    // Outcome of a peek or a receive: Ok false with ErrorText on failure; Ok
    // true and no message when the queue is empty.
    struct ReadResult {
        bool Ok = false;
        QString ErrorText;
        std::optional<Message> Msg;
    };

    struct ListResult {
        bool Ok = false;
        QString ErrorText;
        std::vector<Message> Messages;  // head first
    };

    // The root folder: TESSALY_QUEUES, else /var/lib/tessaly/queues.
    static QString DefaultRoot();

    // Takes a queue path name apart; false with the reason when it is not a
    // path name of a local queue.
    static bool ParsePath(const QString& path, Location& location, QString& error);

    // Creates the queue's folder (and the root's folders as needed). Fails
    // when the queue exists already. An empty root means DefaultRoot().
    static bool Create(const QString& path, QString& error, const QString& root = {});

    // Opens an existing queue for sending, peeking and receiving.
    static OpenResult Open(const QString& path, const QString& root = {});

    // Path names (".\name", ".\private$\name", folder names) of the queues
    // under the root, sorted.
    static QStringList Queues(const QString& root = {});

    const QString& Path() const { return path_; }
    const QString& Folder() const { return folder_; }

    // Publishes one message; fills *sent (without the body) when given.
    bool Send(const QString& label, const QByteArray& body, QString& error,
              Message* sent = nullptr);

    // The head message without removing it. Without content only the arrival
    // time and sequence are read (from the file name, no file is opened).
    ReadResult Peek(bool withContent) const;

    // Removes and returns the head message.
    ReadResult Receive();

    // Every message, head first; without content as for Peek.
    ListResult List(bool withContent) const;

  private:
    MessageQueue(QString path, QString folder);

    QString path_;
    QString folder_;
};

struct MessageQueue::OpenResult {
    std::optional<MessageQueue> Queue;
    OpenError Error = OpenError::None;
    QString ErrorText;
};

}  // namespace tly
