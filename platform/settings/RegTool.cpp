/*
 * Reads and changes the settings hive from the command line. Run takes off the hive option, splits
 * the remaining arguments with ParseArgs and goes to the branch for the command. The branches for
 * get, list and export work on a tree from Load, while set, delete and import make their change in
 * a function passed to Update. Failures either return 1 after a message or are thrown, and
 * RunRegTool turns the two exception types into exit codes.
 */
#include "RegTool.h"

#include "ExtendedFloat.h"
#include "HiveFormat.h"
#include "SettingsHive.h"
#include "SettingsPath.h"
#include "SettingsStore.h"
#include "StdinLine.h"
#include "TlyError.h"
#include "odbc/ConnectionStringText.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace tly {
namespace {

const char kUsage[] =
    "Usage: tslyreg [--hive FILE] COMMAND ...\n"
    "  get PATH                      print a value (text as is, DWORD in decimal, binary as hex:)\n"
    "  set [--type KIND] PATH VALUE  write a value; KIND: text (default), boolean, integer,\n"
    "                                dword, number (10-byte), binary (two-digit bytes, commas)\n"
    "  set [--type KIND] --stdin PATH  the same with the value read from the first line of\n"
    "                                standard input (a password stays out of the process list)\n"
    "  delete [--key] PATH           delete a value, or with --key a key and all below it\n"
    "  list [KEYPATH]                list the subkeys and values of a key\n"
    "  export [KEYPATH] [--output FILE]  write a key and all below it in the hive's text form\n"
    "  import FILE                   add the keys and values of an exported file\n"
    "PATH is a full path from the hive root, keys separated by \\; the last part names the\n"
    "value. The hive is TESSALY_REGISTRY, else /etc/tessaly/hklm.reg.\n";

// Kept apart from TlyError so that a wrong command line can print the usage text and end with 2
// instead of 1.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The mode of an exported file: it holds the passwords.
constexpr mode_t kExportMode = 0640;

// Writes `bytes` to `path`, the file having its final mode before any byte
// is in it (an existing file is restricted first); the error text on failure.
std::optional<QString> WriteExportFile(const QString& path, const QByteArray& bytes) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, kExportMode);
    if (fd < 0) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    std::optional<QString> error;
    // The mode given to open() applies only to a file it creates, and the umask may reduce it.
    // This call sets exactly 0640 in both cases, and on failure the loop below writes nothing.
    if (::fchmod(fd, kExportMode) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
    }
    // write() may take fewer bytes than offered, so the loop goes on from the count already done.
    for (qsizetype done = 0; !error && done < bytes.size();) {
        const ssize_t n =
            ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        // Interrupted by a signal before anything was written; the same piece is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write of zero bytes sets no errno, so a general input/output error is reported for
            // it.
            error = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : EIO));
            break;
        }
        done += n;
    }
    // Closing can report a write error that was delayed until now. An earlier error is kept, since
    // it is the cause.
    if (::close(fd) != 0 && !error) {
        error = QString::fromLocal8Bit(std::strerror(errno));
    }
    return error;
}

QString ValueText(const HiveValue& value) {
    switch (value.Kind()) {
        case HiveValueKind::Text:
            return std::get<QString>(value.data);
        case HiveValueKind::DWord:
            // Shown as a signed number, matching the integer kind of "set": 0xFFFFFFFF prints as
            // -1.
            return QString::number(static_cast<int>(std::get<std::uint32_t>(value.data)));
        case HiveValueKind::Binary:
            return QStringLiteral("hex:") +
                   QString::fromLatin1(std::get<QByteArray>(value.data).toHex(','));
    }
    return {};
}

// A value as "list" shows it: passwords hidden, whether a value of their own
// or an item of a connection string inside a text ("get" and "export" show
// them whole).
QString ListedValue(const HiveValue& value) {
    QString line = QuoteHiveText(value.name) + QLatin1Char('=');
    // The test is on the value's name, ignoring case and at any position, and it hides the text
    // whole. Texts under other names are shown after StripConnectionSecrets has processed them.
    if (value.Kind() == HiveValueKind::Text &&
        value.name.contains(QLatin1String("password"), Qt::CaseInsensitive)) {
        return line + QStringLiteral("<hidden>");
    }
    if (value.Kind() == HiveValueKind::Text) {
        return line + QuoteHiveText(StripConnectionSecrets(std::get<QString>(value.data)));
    }
    if (value.Kind() == HiveValueKind::DWord) {
        return line + QStringLiteral("dword:%1")
                          .arg(std::get<std::uint32_t>(value.data), 8, 16, QLatin1Char('0'));
    }
    return line + ValueText(value);
}

// Fills in only the data; the caller sets the name from the path. Conversions report through the
// shared flag, which is checked once at the end, so a new kind needs only to set it.
HiveValue ParseSetValue(const QString& kind, const QString& text) {
    HiveValue value;
    bool ok = true;
    if (kind == QLatin1String("text")) {
        value.data = text;
    } else if (kind == QLatin1String("boolean")) {
        const auto b = SettingsReader::BooleanFromText(text);
        if (!b) {
            throw UsageError("a boolean value must be TRUE, FALSE, YES, NO, Y, N or a number");
        }
        // Whatever spelling was accepted, the hive holds just these two texts.
        value.data = *b ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    } else if (kind == QLatin1String("integer")) {
        // A negative number is stored as its 32-bit two's complement: -1 becomes 0xFFFFFFFF.
        value.data = static_cast<std::uint32_t>(text.toInt(&ok, 10));
    } else if (kind == QLatin1String("dword")) {
        // Base 0 takes the base from the prefix: 0x10 gives 16, 010 gives 8 and 10 gives 10.
        value.data = static_cast<std::uint32_t>(text.toUInt(&ok, 0));
    } else if (kind == QLatin1String("number")) {
        value.data = EncodeExtended(text.toDouble(&ok));
    } else if (kind == QLatin1String("binary")) {
        QByteArray bytes;
        // An empty text means an empty binary value; splitting it would give one empty part and
        // fail.
        if (!text.isEmpty()) {
            for (const QString& part : text.split(QLatin1Char(','))) {
                // The comma expression marks a part of the wrong length as bad and yields 0. The
                // loop must stop at the first bad part, because a good one after it would set the
                // flag to true again.
                const uint byte = part.size() == 2 ? part.toUInt(&ok, 16) : (ok = false, 0);
                if (!ok) {
                    break;
                }
                bytes.append(static_cast<char>(byte));
            }
        }
        value.data = bytes;
    } else {
        throw UsageError("unknown value kind; use text, boolean, integer, dword, number or binary");
    }
    if (!ok) {
        throw UsageError("the value does not fit the kind " + kind.toStdString());
    }
    return value;
}

// The command's arguments after sorting: what is not a known option is positional, in the order
// given.
struct Args {
    QStringList positional;
    std::optional<QString> type;
    std::optional<QString> output;
    bool key = false;
    bool valueFromStdin = false;
};

// Options may stand before, between or after the positional arguments, and the last of a repeated
// option counts. An unknown word starting with a dash is positional, which lets a negative number
// through as a value: "set --type integer PATH -5".
Args ParseArgs(const QStringList& list) {
    Args a;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString& arg = list[i];
        if (arg == QLatin1String("--type") || arg == QLatin1String("--output")) {
            if (i + 1 >= list.size()) {
                throw UsageError(arg.toStdString() + " needs a value");
            }
            (arg == QLatin1String("--type") ? a.type : a.output) = list[++i];
        } else if (arg == QLatin1String("--key")) {
            a.key = true;
        } else if (arg == QLatin1String("--stdin")) {
            a.valueFromStdin = true;
        } else {
            a.positional.append(arg);
        }
    }
    return a;
}

// Checks only the number of positional arguments.
void Expect(const Args& a, qsizetype min, qsizetype max) {
    if (a.positional.size() < min || a.positional.size() > max) {
        throw UsageError("wrong number of arguments");
    }
}

int Run(const QStringList& all, QTextStream& out, QTextStream& err) {
    QStringList rest = all;
    QString hivePath = SettingsHive::DefaultPath();
    // Recognised only before the command; after it, the word would count as a positional argument.
    if (!rest.isEmpty() && rest.first() == QLatin1String("--hive")) {
        if (rest.size() < 2) {
            throw UsageError("--hive needs a file");
        }
        hivePath = rest[1];
        rest = rest.mid(2);
    }
    if (rest.isEmpty()) {
        throw UsageError("no command");
    }
    const QString command = rest.takeFirst();
    const Args a = ParseArgs(rest);
    SettingsHive hive(hivePath);

    if (command == QLatin1String("get")) {
        Expect(a, 1, 1);
        auto root = hive.Load();
        QStringList parts = ResolveSettingsPath({}, a.positional[0]);
        // The last part names the value and the rest the key. A path of one part leaves no key
        // parts, so FindPath gives the root.
        const QString name = parts.isEmpty() ? QString() : parts.takeLast();
        const HiveKey* key = root->FindPath(parts);
        const HiveValue* value = key == nullptr ? nullptr : key->FindValue(name);
        if (value == nullptr) {
            err << "tslyreg: the value \"" << a.positional[0] << "\" does not exist\n";
            return 1;
        }
        out << ValueText(*value) << '\n';
        return 0;
    }
    if (command == QLatin1String("set")) {
        QString text;
        if (a.valueFromStdin) {
            // The value comes from standard input, so the path is the only positional argument
            // allowed.
            Expect(a, 1, 1);
            const std::optional<QString> line = ReadStdinLine();
            if (!line) {
                err << "tslyreg: no value on standard input\n";
                return 1;
            }
            text = *line;
        } else {
            Expect(a, 2, 2);
            text = a.positional[1];
        }
        // Converted before Update is called, so a value that does not fit its kind is refused
        // without starting a change.
        HiveValue value = ParseSetValue(a.type.value_or(QStringLiteral("text")), text);
        QStringList parts = ResolveSettingsPath({}, a.positional[0]);
        if (parts.isEmpty()) {
            throw UsageError("the path names no value");
        }
        value.name = parts.takeLast();
        // Missing keys on the way are created. When the value exists under another letter case,
        // its old spelling stays and only the data changes.
        hive.Update([&](HiveKey& root) { root.CreatePath(parts).SetValue(value); });
        return 0;
    }
    if (command == QLatin1String("delete")) {
        Expect(a, 1, 1);
        QStringList parts = ResolveSettingsPath({}, a.positional[0]);
        if (parts.isEmpty()) {
            throw UsageError("the path names nothing to delete");
        }
        const QString name = parts.takeLast();
        // Set inside the function given to Update and read after it, so that a missing key or
        // value can be reported with exit code 1.
        bool deleted = false;
        hive.Update([&](HiveKey& root) {
            HiveKey* key = root.FindPath(parts);
            deleted = key != nullptr && (a.key ? key->DeleteKey(name) : key->DeleteValue(name));
        });
        if (!deleted) {
            err << "tslyreg: \"" << a.positional[0] << "\" does not exist\n";
            return 1;
        }
        return 0;
    }
    if (command == QLatin1String("list")) {
        Expect(a, 0, 1);
        auto root = hive.Load();
        // Without an argument the path is empty and the root is listed.
        const HiveKey* key =
            root->FindPath(ResolveSettingsPath({}, a.positional.value(0, QString())));
        if (key == nullptr) {
            err << "tslyreg: the key \"" << a.positional.value(0) << "\" does not exist\n";
            return 1;
        }
        for (const auto& sub : key->Keys()) {
            // The trailing backslash tells subkeys from values in the output.
            out << sub->Name() << "\\\n";
        }
        for (const HiveValue& value : key->Values()) {
            out << ListedValue(value) << '\n';
        }
        return 0;
    }
    if (command == QLatin1String("export")) {
        Expect(a, 0, 1);
        auto root = hive.Load();
        const QStringList parts = ResolveSettingsPath({}, a.positional.value(0, QString()));
        const HiveKey* key = root->FindPath(parts);
        if (key == nullptr) {
            err << "tslyreg: the key \"" << a.positional.value(0) << "\" does not exist\n";
            return 1;
        }
        // The parts are passed along so that the bracket lines hold full paths from the root, and
        // an import puts the keys back in the same place.
        const QByteArray text = SerializeHive(*key, parts);
        if (a.output) {
            if (const auto error = WriteExportFile(*a.output, text)) {
                err << "tslyreg: cannot write \"" << *a.output << "\": " << *error << '\n';
                return 1;
            }
        } else {
            out << QString::fromUtf8(text);
        }
        return 0;
    }
    if (command == QLatin1String("import")) {
        Expect(a, 1, 1);
        QFile file(a.positional[0]);
        if (!file.open(QIODevice::ReadOnly)) {
            err << "tslyreg: cannot read \"" << a.positional[0] << "\": " << file.errorString()
                << '\n';
            return 1;
        }
        // Parsed into a tree of its own first. A malformed file then throws before Update is
        // called, and values already in the hive are replaced by Merge instead of being refused as
        // duplicates.
        HiveKey imported;
        ParseHive(file.readAll(), imported, a.positional[0]);
        hive.Update([&](HiveKey& root) { root.Merge(imported); });
        return 0;
    }
    throw UsageError("unknown command \"" + command.toStdString() + "\"");
}

}  // namespace

// Exit codes: 0 for success, 1 when the command could not be carried out, 2 for a wrong command
// line.
int RunRegTool(const QStringList& args, QTextStream& out, QTextStream& err) {
    try {
        return Run(args, out, err);
    } catch (const UsageError& e) {
        err << "tslyreg: " << e.what() << '\n' << kUsage;
        return 2;
    } catch (const TlyError& e) {
        err << "tslyreg: " << e.message() << '\n';
        return 1;
    }
}

}  // namespace tly
