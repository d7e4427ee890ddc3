/*
 * Runs one queue command from an argument list and turns the outcome into output and an exit code.
 * RunTslyMq answers help and the plain queue list first, then checks the command, its queue and
 * its options before it touches a queue. Creating a queue ends there; the other commands share one
 * opened MessageQueue. Results go to `out`, while errors and the empty-queue notice go to `err`,
 * so output can be piped. The small helpers above it write bytes, escape text for one-line display
 * and read a body from a stream.
 */
#include "TslyMqCommand.h"

#include "MessageQueue.h"

#include <QFile>

#include <optional>

namespace tly {
namespace {

const char kUsage[] =
    "Usage: tslymq <command> [arguments]\n"
    "  create <queue>                   create a queue\n"
    "  send <queue> [--label TEXT] [--body TEXT | --file PATH]\n"
    "                                   publish one message and print its id\n"
    "                                   (--file - reads the body from standard input)\n"
    "  peek <queue> [--body-only]       show the head message without removing it\n"
    "  receive <queue> [--body-only]    remove the head message and show it\n"
    "  list [<queue>]                   the queues, or the messages of one queue, head first\n"
    "A queue is named \".\\name\" or \".\\private$\\name\" (this computer's name may stand\n"
    "for \".\"). Queues live under TESSALY_QUEUES (default /var/lib/tessaly/queues).\n"
    "Exit codes: 0 done, 1 failure, 2 wrong command line, 3 queue empty.\n";

// Writes by length, not up to a terminator, so a body holding NUL bytes comes out whole.
void Write(std::FILE* stream, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

void Write(std::FILE* stream, const QString& text) {
    Write(stream, text.toUtf8());
}

// Prints the reason and returns the failure code, so a caller can report and leave in one `return
// Fail(...)`. Usage below does the same for a wrong command line and adds the help text.
int Fail(std::FILE* err, const QString& text) {
    Write(err, QStringLiteral("tslymq: %1\n").arg(text));
    return kTslyMqFailed;
}

int Usage(std::FILE* err, const QString& text) {
    Write(err, QStringLiteral("tslymq: %1\n").arg(text));
    Write(err, QByteArray(kUsage));
    return kTslyMqUsage;
}

QString TimeText(const QDateTime& time) {
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// A text on one line of the output, with no control character reaching the
// terminal: "\r", "\n" and "\t" escaped as such, the other C0 characters and
// DEL as "\xHH", C1 characters as "\uHHHH"; a backslash doubled when
// `backslashToo` (a label, so that its escapes read back unambiguously).
QString OneLine(const QString& text, bool backslashToo = true) {
    // Works on UTF-16 units. Surrogates fall outside the escaped ranges and are copied as they
    // are, so a character outside the BMP keeps both its halves.
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const uint u = c.unicode();
        switch (u) {
            case '\\':
                result += backslashToo ? QLatin1String("\\\\") : QLatin1String("\\");
                break;
            case '\r':
                result += QLatin1String("\\r");
                break;
            case '\n':
                result += QLatin1String("\\n");
                break;
            case '\t':
                result += QLatin1String("\\t");
                break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    // Two hex digits, zero-padded and in lower case: ESC (0x1B) becomes "\x1b" and
                    // 0x01 becomes "\x01".
                    result += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
                } else if (u >= 0x80 && u <= 0x9F) {
                    result += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
                } else {
                    result += c;
                }
        }
    }
    return result;
}

void ShowMessage(std::FILE* out, const MessageQueue::Message& message, bool bodyOnly) {
    if (!bodyOnly) {
        Write(out, QStringLiteral("Id: %1\nArrived: %2\nSequence: %3\nLabel: %4\nLength: %5\n\n")
                       .arg(OneLine(message.Id, false), TimeText(message.ArrivedTime))
                       .arg(message.Sequence)
                       .arg(OneLine(message.Label))
                       .arg(message.Body.size()));
    }
    // The body goes out byte for byte, with no escaping and no newline added, so with `bodyOnly`
    // the output is exactly what was sent.
    Write(out, message.Body);
}

// Appends the stream to `data` until its end and returns false only on a read error. Reading stops
// once the size passes the limit, so endless input cannot fill memory; a body of exactly 4194304
// bytes is still read to its end.
bool ReadAll(std::FILE* in, QByteArray& data) {
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        data.append(buffer, static_cast<qsizetype>(n));
        if (data.size() > MessageQueue::kMaxBodySize) {
            return true;  // Send refuses it with its own text
        }
    }
    // fread returns 0 both at the end of the input and on an error; ferror tells the two apart.
    return !std::ferror(in);
}

}  // namespace

int RunTslyMq(const QStringList& arguments, std::FILE* in, std::FILE* out, std::FILE* err) {
    if (arguments.isEmpty()) {
        return Usage(err, QStringLiteral("no command given"));
    }
    const QString command = arguments.front();
    if (command == QLatin1String("--help") || command == QLatin1String("-h") ||
        command == QLatin1String("help")) {
        Write(out, QByteArray(kUsage));
        return kTslyMqOk;
    }
    // Must come before the check for a queue argument, since this form of "list" has none. With a
    // queue named, "list" goes on to the message listing at the end.
    if (command == QLatin1String("list") && arguments.size() == 1) {
        for (const QString& path : MessageQueue::Queues()) {
            // Backslashes stay single here, so a printed name such as ".\private$\jobs" can be
            // given back as a queue argument.
            Write(out, OneLine(path, false) + QLatin1Char('\n'));
        }
        return kTslyMqOk;
    }
    static const QStringList kCommands = {"create", "send", "peek", "receive", "list"};
    if (!kCommands.contains(command)) {
        return Usage(err, QStringLiteral("unknown command \"%1\"").arg(command));
    }
    if (arguments.size() < 2) {
        return Usage(err, QStringLiteral("%1 needs a queue").arg(command));
    }
    const QString path = arguments[1];

    // Options after the queue.
    QString label;
    // Optional so that an empty `--body ""` still counts as given and conflicts with --file.
    std::optional<QByteArray> body;
    QString file;
    bool bodyOnly = false;
    for (qsizetype i = 2; i < arguments.size(); ++i) {
        const QString& option = arguments[i];
        const bool takesValue = option == QLatin1String("--label") ||
                                option == QLatin1String("--body") ||
                                option == QLatin1String("--file");
        // For commands other than send these options fall through to the "unexpected argument"
        // branch.
        if (takesValue && command == QLatin1String("send")) {
            if (i + 1 >= arguments.size()) {
                return Usage(err, QStringLiteral("%1 needs a value").arg(option));
            }
            // The increment steps over the value, so it is taken as it stands even when it begins
            // with "--". A repeated option replaces the earlier value.
            const QString value = arguments[++i];
            if (option == QLatin1String("--label")) {
                label = value;
            } else if (option == QLatin1String("--body")) {
                body = value.toUtf8();
            } else {
                file = value;
            }
        } else if (option == QLatin1String("--body-only") &&
                   (command == QLatin1String("peek") || command == QLatin1String("receive"))) {
            bodyOnly = true;
        } else {
            return Usage(err, QStringLiteral("unexpected argument \"%1\"").arg(option));
        }
    }
    if (body && !file.isEmpty()) {
        return Usage(err, QStringLiteral("give either --body or --file"));
    }

    // Handled before Open, which needs a queue that exists already.
    if (command == QLatin1String("create")) {
        QString error;
        return MessageQueue::Create(path, error) ? kTslyMqOk : Fail(err, error);
    }

    MessageQueue::OpenResult opened = MessageQueue::Open(path);
    if (!opened.Queue) {
        return Fail(err, opened.ErrorText);
    }
    MessageQueue& queue = *opened.Queue;

    if (command == QLatin1String("send")) {
        QByteArray data = body.value_or(QByteArray());
        if (file == QLatin1String("-")) {
            if (!ReadAll(in, data)) {
                return Fail(err, QStringLiteral("cannot read standard input"));
            }
        } else if (!file.isEmpty()) {
            QFile source(file);
            if (!source.open(QIODevice::ReadOnly)) {
                return Fail(err,
                            QStringLiteral("cannot read %1: %2").arg(file, source.errorString()));
            }
            // Asks for one byte more than the limit, so an oversized file reaches Send as too long
            // instead of being silently cut to a size it would accept.
            data = source.read(MessageQueue::kMaxBodySize + 1);
        }
        QString error;
        MessageQueue::Message sent;
        if (!queue.Send(label, data, error, &sent)) {
            return Fail(err, error);
        }
        Write(out, sent.Id + QLatin1Char('\n'));
        return kTslyMqOk;
    }

    if (command == QLatin1String("list")) {
        // Content is needed here: without it only the arrival time and sequence are filled, and
        // the id, length and label would be missing.
        const MessageQueue::ListResult listed = queue.List(true);
        if (!listed.Ok) {
            return Fail(err, listed.ErrorText);
        }
        for (const MessageQueue::Message& message : listed.Messages) {
            // Tab-separated fields, one message to a line; OneLine escapes tabs and line breaks in
            // the label, so they cannot split a row. The label is filled in last, so a "%1" inside
            // it is not taken for a placeholder.
            Write(out, QStringLiteral("%1\t%2\t%3\t%4\t%5\n")
                           .arg(TimeText(message.ArrivedTime))
                           .arg(message.Sequence)
                           .arg(OneLine(message.Id, false))
                           .arg(message.Body.size())
                           .arg(OneLine(message.Label)));
        }
        return kTslyMqOk;
    }

    const MessageQueue::ReadResult read =
        command == QLatin1String("peek") ? queue.Peek(true) : queue.Receive();
    // Checked before `Msg`, because a failed read has no message either and would otherwise pass
    // for an empty queue.
    if (!read.Ok) {
        return Fail(err, read.ErrorText);
    }
    // An empty queue has its own exit code, so a script can loop on "receive" until it is drained
    // and still notice real failures.
    if (!read.Msg) {
        Write(err, QStringLiteral("tslymq: queue %1 is empty\n").arg(path));
        return kTslyMqEmpty;
    }
    ShowMessage(out, *read.Msg, bodyOnly);
    return kTslyMqOk;
}

}  // namespace tly
