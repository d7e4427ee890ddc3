#include "RepoSetupCommand.h"

#include "RepositoryScripts.h"
#include "ScriptSplitter.h"
#include "odbc/ConnectionStringText.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>

namespace tly::reposetup {

namespace {

QList<QCommandLineOption> Options() {
    return {
        {"type",
         "Database type: \"PostgreSQL\", \"MySql\", \"Interbase\", \"MS Sql Server\", "
         "\"Oracle\" or \"MS Access\".",
         "type"},
        {"dsn", "ODBC data source of the repository.", "name"},
        {"file", "Repository file (type \"MS Access\": an SQLite database).", "path"},
        {"connection-string", "ODBC connection string of the repository, without a password.",
         "text"},
        {"user", "User name.", "name"},
        {"password-env", "Read the password from this environment variable.", "variable"},
        {"password-stdin", "Read the password from the first line of standard input."},
        {"drop", "Run DROP_OBJECTS.SQL."},
        {"create", "Run CREATE_OBJECTS.SQL, then POPULATE_OBJECTS.SQL."},
        {"scripts",
         "Folder with one subfolder of scripts per type (default: \"Repository\" "
         "beside the program).",
         "folder"},
        {{"h", "help"}, "Show this help."},
    };
}

bool IsKnownType(const QString& type) {
    for (const char* known : {kPostgreSQL, kMySql, kInterbase, kMSSqlServer, kOracle, kMSAccess}) {
        if (type == QLatin1String(known)) {
            return true;
        }
    }
    return false;
}

}  // namespace

QString RepoSetupUsage() {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Drops, creates and populates a repository with the scripts of its database type.\n"
        "A password is never given on the command line: use --password-env or "
        "--password-stdin.\n"
        "Exit code 0: every statement succeeded; 1: a statement failed, text after the last "
        "terminator line was not run, or the run was stopped; 2: nothing was run (arguments, "
        "password, connection or script file).");
    parser.addOptions(Options());
    return parser.helpText();
}

ParsedArguments ParseRepoSetupArguments(const QStringList& arguments) {
    ParsedArguments parsed;
    for (const QString& argument : arguments) {
        if (argument == "--password" || argument.startsWith("--password=") || argument == "-p") {
            parsed.error =
                "a password is never given on the command line: use --password-env or "
                "--password-stdin";
            return parsed;
        }
    }
    QCommandLineParser parser;
    parser.addOptions(Options());
    if (!parser.parse(QStringList{"tslyreposetup"} + arguments)) {
        parsed.error = parser.errorText();
        return parsed;
    }
    RepoSetupOptions options;
    options.help = parser.isSet("help");
    if (options.help) {
        parsed.options = options;
        return parsed;
    }
    if (!parser.positionalArguments().isEmpty()) {
        parsed.error = "unexpected argument: " + parser.positionalArguments().constFirst();
        return parsed;
    }
    options.databaseType = parser.value("type");
    if (!IsKnownType(options.databaseType)) {
        parsed.error = options.databaseType.isEmpty()
                           ? QString("--type is required")
                           : "unknown database type \"" + options.databaseType + "\"";
        return parsed;
    }
    const int targets = int(parser.isSet("dsn")) + int(parser.isSet("file")) +
                        int(parser.isSet("connection-string"));
    if (targets != 1) {
        parsed.error = "give exactly one of --dsn, --file and --connection-string";
        return parsed;
    }
    if (parser.isSet("dsn")) {
        options.connectionString = "DSN=" + QuoteConnectionValue(parser.value("dsn"));
    } else if (parser.isSet("file")) {
        options.connectionString =
            "DRIVER={SQLite3};Database=" +
            QuoteConnectionValue(QFileInfo(parser.value("file")).absoluteFilePath());
    } else {
        options.connectionString = parser.value("connection-string");
        if (NamesPassword(options.connectionString)) {
            parsed.error =
                "the connection string names a password: use --password-env or --password-stdin";
            return parsed;
        }
    }
    options.user = parser.value("user");
    options.passwordVariable = parser.value("password-env");
    options.passwordFromStdin = parser.isSet("password-stdin");
    if (!options.passwordVariable.isEmpty() && options.passwordFromStdin) {
        parsed.error = "give --password-env or --password-stdin, not both";
        return parsed;
    }
    options.dropObjects = parser.isSet("drop");
    options.createObjects = parser.isSet("create");
    if (!options.dropObjects && !options.createObjects) {
        parsed.error = "choose --drop, --create or both";
        return parsed;
    }
    options.scriptFolder = parser.value("scripts");
    parsed.options = options;
    return parsed;
}

bool NamesPassword(const QString& connectionString) {
    static const QRegularExpression password(R"((^|;)\s*(PWD|PASSWORD)\s*=)",
                                             QRegularExpression::CaseInsensitiveOption);
    return password.match(connectionString).hasMatch();
}

QString WithoutPassword(const QString& text, const QString& password) {
    QString stripped = StripConnectionSecrets(text);
    if (!password.isEmpty()) {
        stripped.replace(password, QStringLiteral("***"));
    }
    return stripped;
}

QString CompleteConnectionString(const RepoSetupOptions& options, const QString& password) {
    QString text = options.connectionString;
    const auto append = [&text](const char* key, const QString& value) {
        if (!text.isEmpty() && !text.endsWith(u';')) {
            text += u';';
        }
        text += QLatin1String(key) + u'=' + QuoteConnectionValue(value);
    };
    if (!options.user.isEmpty()) {
        append("UID", options.user);
    }
    if (!password.isEmpty()) {
        append("PWD", password);
    }
    return text;
}

int RunRepoSetup(const RepoSetupOptions& options, const RepoSetupEnvironment& environment) {
    QString password;
    if (!options.passwordVariable.isEmpty()) {
        password = environment.environment(options.passwordVariable);
        if (password.isEmpty()) {
            environment.err("tslyreposetup: the environment variable " + options.passwordVariable +
                            " holds no password");
            return kExitNotRun;
        }
    } else if (options.passwordFromStdin) {
        const std::optional<QString> line = environment.readStdinLine();
        if (!line) {
            environment.err("tslyreposetup: no password on standard input");
            return kExitNotRun;
        }
        password = *line;
    }

    RunObserver observer;
    observer.log = environment.out;
    observer.caption = environment.err;
    ScriptRunner* current = nullptr;
    if (environment.stopRequested) {
        observer.processMessages = [&current, &environment] {
            if (current != nullptr && environment.stopRequested()) {
                current->Stop();
            }
        };
    }
    ScriptRunner runner(options.databaseType, observer);
    current = &runner;

    RunRequest request;
    request.scriptFolder = options.scriptFolder.isEmpty() ? ScriptFolder(environment.programFolder)
                                                          : options.scriptFolder;
    request.dropObjects = options.dropObjects;
    request.createObjects = options.createObjects;

    StatementExecutor executor;
    const QString connectionString = CompleteConnectionString(options, password);
    const RunResult result = runner.Run(
        request, [&] { return environment.connect(connectionString, executor); },
        [&](const QString& statement) { return executor(statement); });

    for (const ScriptResult& script : result.scripts) {
        if (!script.textNotRun.isEmpty()) {
            environment.err("tslyreposetup: " + script.path +
                            ": text after the last terminator line was not run:");
            environment.err(script.textNotRun);
        }
    }
    if (!result.error.isEmpty()) {
        environment.err("tslyreposetup: " + WithoutPassword(result.error, password));
        return kExitNotRun;
    }
    environment.err(QString("tslyreposetup: %1 statements run, %2 failed%3")
                        .arg(result.StatementsRun())
                        .arg(result.StatementsFailed())
                        .arg(result.stopped ? QString(", stopped") : QString()));
    return result.Succeeded() ? kExitSucceeded : kExitStatementsFailed;
}

}  // namespace tly::reposetup
