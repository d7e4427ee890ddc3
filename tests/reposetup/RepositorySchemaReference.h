// The repository schema that every dialect's scripts must create: the 22
// tables of the repository backup with their columns, NOT NULL and DEFAULT
// clauses, plus the primary keys, the indexes and the first rows.
#pragma once

#include <QString>

#include <vector>

namespace tly::reposetup::test {

// Describes a column without naming any database. DialectType turns each value into the SQL type
// of one dialect, and its switch has no default branch. A new value here therefore needs a case
// there, or it ends in the empty string at the bottom of that function.
enum class ColType {
    // Becomes 18 digits without decimals in most dialects. The largest such number is just under
    // 10^18, so it fits a signed 64-bit integer.
    Num,       // identifiers, counts and types
    // One digit, not just yes or no: WEEK_DAY uses this type too, and the schedule in the checks
    // stores 7 in it.
    Flag,      // one-digit flags
    Flag2,     // SCHEDULE.DAY_NO: a day number needs two digits
    // The one type that reads RefColumn::length. Characters are meant, not bytes, and DialectType
    // spells this out where a dialect would otherwise have a choice.
    Text,      // text of at most `length` characters
    // Carries milliseconds. DialectType asks for three decimals by name in the dialects where the
    // plain type would not fit.
    DateTime,  // local date and time
    // Also used for long text, such as comments and EXECUTED_SQL, which the checks write as a byte
    // array.
    Blob,      // bytes
};

// Filled by position in the tables below, for example {"NODE_NAME", ColType::Text, 64, true,
// nullptr}, so the order of the fields must not change without changing each row. The pointers
// refer to string literals, which last as long as the program, so nothing has to be freed.
struct RefColumn {
    const char* name;
    ColType type;
    // Zero for everything but Text, where DialectType puts it into the type: 64 gives VARCHAR(64)
    // in PostgreSQL. A zero on a Text column would produce a type of no width.
    int length;
    // True for every column of a primary key. A NOT NULL column without a default must be named in
    // each insert, which is why the schedule insert in the checks lists all 19 day and month
    // flags.
    bool notNull;
    // The default as SQL text, so "0" is a real default and differs from nullptr. It decides what
    // an insert that omits the column stores: NUMBER_OF_EXECUTIONS starts at 0 in EVENT_MONITORS
    // but at NULL in SCHEDULE, which has none.
    const char* defaultValue;  // nullptr: no DEFAULT clause
};

// One table as the create scripts must build it. Indexes other than the primary key are kept apart
// in RepositoryIndexes.
struct RefTable {
    const char* name;
    // In the order of the create script. Do not assume that related tables agree: OBJECTS has F1
    // before MD5, OBJECTS_HISTORY has them the other way round, so rows should be copied between
    // the two by column name.
    std::vector<RefColumn> columns;
    // Column names in key order, each of them also listed in columns. NODE_STATUS has three, so
    // one program may be registered once per node and platform. Compare the text, since equal
    // names need not share an address.
    std::vector<const char*> primaryKey;
};

// The 22 tables, in the order in which the create scripts create them.
inline const std::vector<RefTable>& RepositoryTables() {
    // Built once, on the first call, and shared by all source files that include this header
    // because the function is inline. QUEUE and QUEUE_HISTORY list the same columns, and so do
    // QUEUE_ACTIONS and QUEUE_ACTIONS_HISTORY. The console joins each pair with UNION ALL over one
    // column list, so a column that its queries read has to be added to both tables of a pair. A
    // changed width, default or NOT NULL here must be matched by the scripts of every dialect.
    static const std::vector<RefTable> tables = {
        {"ACCESS_RIGHTS",
         {
             {"GROUP_ID", ColType::Num, 0, true, nullptr},
             {"OBJECT_ID", ColType::Num, 0, true, nullptr},
             {"NO_ACCESS", ColType::Flag, 0, false, "0"},
             {"CAN_SELECT", ColType::Flag, 0, false, "0"},
             {"CAN_UPDATE", ColType::Flag, 0, false, "0"},
             {"CAN_INSERT", ColType::Flag, 0, false, "0"},
             {"CAN_DELETE", ColType::Flag, 0, false, "0"},
             {"CAN_EXECUTE", ColType::Flag, 0, false, "0"},
         },
         {"GROUP_ID", "OBJECT_ID"}},
        {"NODES",
         {
             {"NODE_NAME", ColType::Text, 64, true, nullptr},
             {"NODE_DESCRIPTION", ColType::Text, 255, false, nullptr},
             {"OPERATING_SYSTEM", ColType::Text, 255, false, nullptr},
             {"REGISTERED_COMPANY", ColType::Text, 255, false, nullptr},
             {"REGISTERED_OWNER", ColType::Text, 255, false, nullptr},
             {"NETWORK_DOMAIN", ColType::Text, 255, false, nullptr},
             {"IP_ADDRESS", ColType::Text, 30, false, nullptr},
             {"CREATED", ColType::DateTime, 0, true, nullptr},
             {"CREATED_BY", ColType::Text, 32, false, nullptr},
             {"CHANGED", ColType::DateTime, 0, true, nullptr},
             {"CHANGED_BY", ColType::Text, 32, true, nullptr},
         },
         {"NODE_NAME"}},
        {"NODE_STATUS",
         {
             {"NODE_NAME", ColType::Text, 64, true, nullptr},
             {"APPLICATION_NAME", ColType::Text, 64, true, nullptr},
             {"APPLICATION_PLATFORM", ColType::Text, 30, true, nullptr},
             {"APPLICATION_DESCRIPTION", ColType::Text, 255, false, nullptr},
             {"APPLICATION_VERSION", ColType::Text, 30, false, nullptr},
             {"APPLICATION_PARAMETERS", ColType::Blob, 0, false, nullptr},
             {"ENABLE_EXECUTION", ColType::Flag, 0, true, "1"},
             {"USER_NAME", ColType::Text, 64, false, nullptr},
             {"STARTED", ColType::DateTime, 0, false, nullptr},
             {"LAST_HART_BEAT", ColType::DateTime, 0, false, nullptr},
             {"SHUT_DOWN", ColType::DateTime, 0, false, nullptr},
             {"CREATED", ColType::DateTime, 0, true, nullptr},
             {"CREATED_BY", ColType::Text, 32, false, nullptr},
             {"CHANGED", ColType::DateTime, 0, true, nullptr},
             {"CHANGED_BY", ColType::Text, 32, true, nullptr},
         },
         {"NODE_NAME", "APPLICATION_NAME", "APPLICATION_PLATFORM"}},
        {"EVENT_MONITORS",
         {
             {"EVENT_MONITOR_ID", ColType::Num, 0, true, nullptr},
             {"EVENT_MONITOR_DESCRIPTION", ColType::Text, 255, true, nullptr},
             {"EVENT_MONITOR_TYPE", ColType::Num, 0, true, nullptr},
             {"ENABLE_EXECUTION", ColType::Flag, 0, true, "0"},
             {"CONNECTION_ID", ColType::Num, 0, false, nullptr},
             {"COMPUTER_TO_MONITOR", ColType::Text, 64, true, nullptr},
             {"EVENT_MONITOR_COMMENTS", ColType::Blob, 0, false, nullptr},
             {"EVENT_MONITOR_PARAMETERS", ColType::Blob, 0, false, nullptr},
             {"EVERY", ColType::Num, 0, false, "0"},
             {"OBJECT_ID", ColType::Num, 0, false, nullptr},
             {"COMPUTER_TO_EXECUTE_ON", ColType::Text, 64, true, nullptr},
             {"APPLICATION_PLATFORM", ColType::Text, 30, false, nullptr},
             {"NUMBER_OF_EXECUTIONS", ColType::Num, 0, false, "0"},
             {"EXPECTED_EXECUTION_TIME", ColType::DateTime, 0, false, nullptr},
             {"CREATED", ColType::DateTime, 0, true, nullptr},
             {"CREATED_BY", ColType::Text, 32, false, nullptr},
             {"CHANGED", ColType::DateTime, 0, true, nullptr},
             {"CHANGED_BY", ColType::Text, 32, true, nullptr},
         },
         {"EVENT_MONITOR_ID"}},
        {"APPLICATION_SETTINGS",
         {
             {"APPLICATION_SETTINGS_ID", ColType::Num, 0, true, nullptr},
             {"REPOSITORY_VERSION", ColType::Num, 0, true, nullptr},
             {"APPLICATION_PARAMETERS", ColType::Blob, 0, false, nullptr},
         },
         {"APPLICATION_SETTINGS_ID"}},
        {"CONNECTIONS",
         {
             {"CONNECTION_ID", ColType::Num, 0, true, nullptr},
             {"CONNECTION_TYPE", ColType::Num, 0, true, nullptr},
             {"OBJECT_ID", ColType::Num, 0, true, nullptr},
             {"CONNECTION_NAME", ColType::Text, 80, false, nullptr},
             {"CONNECTION_PARAMETERS", ColType::Blob, 0, false, nullptr},
             {"CONNECTION_COMMENTS", ColType::Blob, 0, false, nullptr},
             {"CREATED", ColType::DateTime, 0, true, nullptr},
             {"CREATED_BY", ColType::Text, 32, false, nullptr},
             {"CHANGED", ColType::DateTime, 0, true, nullptr},
             {"CHANGED_BY", ColType::Text, 32, true, nullptr},
         },
         {"CONNECTION_ID"}},
        {"GROUP_MEMBERS",
         {
             {"GROUP_ID", ColType::Num, 0, true, nullptr},
             {"USER_ID", ColType::Num, 0, true, nullptr},
         },
         {"GROUP_ID", "USER_ID"}},
        {"GROUPS",
         {
             {"GROUP_ID", ColType::Num, 0, true, nullptr},
             {"GROUP_NAME", ColType::Text, 80, false, nullptr},
             {"CREATED", ColType::DateTime, 0, false, nullptr},
             {"CREATED_BY", ColType::Text, 32, false, nullptr},
             {"CHANGED", ColType::DateTime, 0, false, nullptr},
             {"CHANGED_BY", ColType::Text, 32, false, nullptr},
         },
         {"GROUP_ID"}},
        {"ID_GENERATOR",
         {
             {"ID_TYPE", ColType::Num, 0, true, nullptr},
             {"GENERATOR_NAME", ColType::Text, 80, false, nullptr},
             {"ID", ColType::Num, 0, true, nullptr},
         },
         {"ID_TYPE"}},
        {"MENUS",
         {
             {"MENU_ID", ColType::Num, 0, true, nullptr},
             {"ID", ColType::Num, 0, true, nullptr},
             {"PARENT_ID", ColType::Num, 0, false, nullptr},
             {"ITEM_POSITION_NUMBER", ColType::Num, 0, false, "0"},
             {"OBJECT_NAME", ColType::Text, 100, false, nullptr},
             {"OBJECT_TYPE", ColType::Num, 0, false, nullptr},
             {"OBJECT_ID", ColType::Num, 0, false, nullptr},
             {"CREATED", ColType::DateTime, 0, false, nullptr},
             {"CREATED_BY", ColType::Text, 32, false, nullptr},
             {"CHANGED", ColType::DateTime, 0, false, nullptr},
             {"CHANGED_BY", ColType::Text, 32, false, nullptr},
         },
         {"MENU_ID", "ID"}},
        {"OBJECT_TYPES",
         {
             {"OBJECT_TYPE", ColType::Num, 0, true, nullptr},
             {"OBJECT_TYPE_NAME", ColType::Text, 80, false, nullptr},
             {"OBJECT_TYPE_GROUP", ColType::Num, 0, false, nullptr},
         },
         {"OBJECT_TYPE"}},
        {"OBJECTS",
         {
             {"OBJECT_ID", ColType::Num, 0, true, nullptr},
             {"OBJECT_TYPE", ColType::Num, 0, false, nullptr},
             {"CONNECTION_ID", ColType::Num, 0, false, nullptr},
             {"PARENT_ID", ColType::Num, 0, false, nullptr},
             {"OBJECT_NAME", ColType::Text, 80, false, nullptr},
             {"OBJECT_DATA1", ColType::Blob, 0, false, nullptr},
             {"OBJECT_DATA2", ColType::Blob, 0, false, nullptr},
             {"OBJECT_DATA3", ColType::Blob, 0, false, nullptr},
             {"OBJECT_PARAMETERS", ColType::Blob, 0, false, nullptr},
             {"OBJECT_COMMENTS", ColType::Blob, 0, false, nullptr},
             {"F1", ColType::Text, 80, false, nullptr},
             {"MD5", ColType::Text, 255, false, nullptr},
             {"CREATED", ColType::DateTime, 0, true, nullptr},
             {"CREATED_BY", ColType::Text, 32, false, nullptr},
             {"CHANGED", ColType::DateTime, 0, true, nullptr},
             {"CHANGED_BY", ColType::Text, 32, true, nullptr},
         },
         {"OBJECT_ID"}},
        {"OBJECTS_HISTORY",
         {
             {"OBJECT_ID", ColType::Num, 0, true, nullptr},
             {"VERSION_NO", ColType::Num, 0, true, nullptr},
             {"VERSION_COMMENTS", ColType::Text, 254, false, nullptr},
             {"CONNECTION_ID", ColType::Num, 0, false, nullptr},
             {"OBJECT_NAME", ColType::Text, 80, false, nullptr},
             {"OBJECT_DATA1", ColType::Blob, 0, false, nullptr},
             {"OBJECT_DATA2", ColType::Blob, 0, false, nullptr},
             {"OBJECT_DATA3", ColType::Blob, 0, false, nullptr},
             {"OBJECT_PARAMETERS", ColType::Blob, 0, false, nullptr},
             {"OBJECT_COMMENTS", ColType::Blob, 0, false, nullptr},
             {"MD5", ColType::Text, 255, false, nullptr},
             {"F1", ColType::Text, 80, false, nullptr},
             {"CREATED", ColType::DateTime, 0, true, nullptr},
             {"CREATED_BY", ColType::Text, 32, false, nullptr},
             {"COMPUTER_NAME", ColType::Text, 32, false, nullptr},
         },
         {"OBJECT_ID", "VERSION_NO"}},
        {"OBJECTS_TREE",
         {
             {"OBJECT_ID", ColType::Num, 0, true, nullptr},
             {"PARENT_ID", ColType::Num, 0, true, nullptr},
             {"NAME", ColType::Text, 80, false, nullptr},
             {"OBJECT_TYPE", ColType::Num, 0, true, nullptr},
             {"READ_ONLY", ColType::Num, 0, false, nullptr},
             {"OBJECT_TYPE_GROUP", ColType::Num, 0, false, nullptr},
         },
         {"OBJECT_ID"}},
        {"QUEUE",
         {
             {"QUEUE_ID", ColType::Num, 0, true, nullptr},
             {"OBJECT_ID", ColType::Num, 0, false, nullptr},
             {"OBJECT_TYPE", ColType::Num, 0, false, nullptr},
             {"OBJECT_NAME", ColType::Text, 80, false, nullptr},
             {"OBJECT_DATA", ColType::Blob, 0, false, nullptr},
             {"OBJECT_PARAMETERS", ColType::Blob, 0, false, nullptr},
             {"SUBMITED", ColType::DateTime, 0, false, nullptr},
             {"STARTED", ColType::DateTime, 0, false, nullptr},
             {"FINISHED", ColType::DateTime, 0, false, nullptr},
             {"STATUS", ColType::Text, 1, false, nullptr},
             {"LOG_FILE", ColType::Text, 255, false, nullptr},
             {"LOG_DATA", ColType::Blob, 0, false, nullptr},
             {"ABORT_EXECUTION", ColType::Flag, 0, false, "0"},
             {"USE_AGENT", ColType::Flag, 0, false, "0"},
             {"COMPUTER_NAME", ColType::Text, 64, false, nullptr},
             {"EXPECTED_EXECUTION_TIME", ColType::DateTime, 0, false, nullptr},
             {"OSUSER", ColType::Text, 30, false, nullptr},
             {"APPLICATION_SUBMITTED", ColType::Text, 64, false, nullptr},
             {"APPLICATION_EXECUTED", ColType::Text, 64, false, nullptr},
             {"APPLICATION_EXECUTED_PLATFORM", ColType::Text, 30, false, nullptr},
         },
         {"QUEUE_ID"}},
        {"QUEUE_ACTIONS",
         {
             {"QUEUE_ACTIONS_ID", ColType::Num, 0, true, nullptr},
             {"QUEUE_ID", ColType::Num, 0, true, nullptr},
             {"PARENT_ID", ColType::Num, 0, true, nullptr},
             {"ACTION_NAME", ColType::Text, 80, false, nullptr},
             {"ACTION_TYPE", ColType::Num, 0, true, nullptr},
             {"OBJECT_ID", ColType::Num, 0, false, nullptr},
             {"OBJECT_DATA", ColType::Blob, 0, false, nullptr},
             {"LINE_NO", ColType::Num, 0, false, nullptr},
             {"STARTED", ColType::DateTime, 0, false, nullptr},
             {"FINISHED", ColType::DateTime, 0, false, nullptr},
             {"STATUS", ColType::Text, 1, true, nullptr},
             {"ERRORS", ColType::Num, 0, false, nullptr},
             {"LOG_FILE", ColType::Text, 255, false, nullptr},
             {"LOG_DATA", ColType::Blob, 0, false, nullptr},
             {"BAD_RECORDS_FILE", ColType::Text, 255, false, nullptr},
             {"BAD_RECORDS_DATA", ColType::Blob, 0, false, nullptr},
         },
         {"QUEUE_ACTIONS_ID"}},
        {"QUEUE_HISTORY",
         {
             {"QUEUE_ID", ColType::Num, 0, true, nullptr},
             {"OBJECT_ID", ColType::Num, 0, false, nullptr},
             {"OBJECT_TYPE", ColType::Num, 0, false, nullptr},
             {"OBJECT_NAME", ColType::Text, 80, false, nullptr},
             {"OBJECT_DATA", ColType::Blob, 0, false, nullptr},
             {"OBJECT_PARAMETERS", ColType::Blob, 0, false, nullptr},
             {"SUBMITED", ColType::DateTime, 0, false, nullptr},
             {"STARTED", ColType::DateTime, 0, false, nullptr},
             {"FINISHED", ColType::DateTime, 0, false, nullptr},
             {"STATUS", ColType::Text, 1, false, nullptr},
             {"LOG_FILE", ColType::Text, 255, false, nullptr},
             {"LOG_DATA", ColType::Blob, 0, false, nullptr},
             {"ABORT_EXECUTION", ColType::Flag, 0, false, "0"},
             {"USE_AGENT", ColType::Flag, 0, false, "0"},
             {"COMPUTER_NAME", ColType::Text, 64, false, nullptr},
             {"EXPECTED_EXECUTION_TIME", ColType::DateTime, 0, false, nullptr},
             {"OSUSER", ColType::Text, 30, false, nullptr},
             {"APPLICATION_SUBMITTED", ColType::Text, 64, false, nullptr},
             {"APPLICATION_EXECUTED", ColType::Text, 64, false, nullptr},
             {"APPLICATION_EXECUTED_PLATFORM", ColType::Text, 30, false, nullptr},
         },
         {"QUEUE_ID"}},
        {"QUEUE_ACTIONS_HISTORY",
         {
             {"QUEUE_ACTIONS_ID", ColType::Num, 0, true, nullptr},
             {"QUEUE_ID", ColType::Num, 0, true, nullptr},
             {"PARENT_ID", ColType::Num, 0, true, nullptr},
             {"ACTION_NAME", ColType::Text, 80, false, nullptr},
             {"ACTION_TYPE", ColType::Num, 0, true, nullptr},
             {"OBJECT_ID", ColType::Num, 0, false, nullptr},
             {"OBJECT_DATA", ColType::Blob, 0, false, nullptr},
             {"LINE_NO", ColType::Num, 0, false, nullptr},
             {"STARTED", ColType::DateTime, 0, false, nullptr},
             {"FINISHED", ColType::DateTime, 0, false, nullptr},
             {"STATUS", ColType::Text, 1, true, nullptr},
             {"ERRORS", ColType::Num, 0, false, nullptr},
             {"LOG_FILE", ColType::Text, 255, false, nullptr},
             {"LOG_DATA", ColType::Blob, 0, false, nullptr},
             {"BAD_RECORDS_FILE", ColType::Text, 255, false, nullptr},
             {"BAD_RECORDS_DATA", ColType::Blob, 0, false, nullptr},
         },
         {"QUEUE_ACTIONS_ID"}},
        {"SCHEDULE",
         {
             {"SCHEDULE_ID", ColType::Num, 0, true, nullptr},
             {"OBJECT_ID", ColType::Num, 0, true, nullptr},
             {"SCHEDULE_COMMENTS", ColType::Blob, 0, false, nullptr},
             {"START_AT", ColType::DateTime, 0, false, nullptr},
             {"HOW_OFTEN", ColType::Text, 10, true, nullptr},
             {"START_DATE", ColType::DateTime, 0, false, nullptr},
             {"END_DATE", ColType::DateTime, 0, false, nullptr},
             {"USE_END_DATE", ColType::Flag, 0, true, nullptr},
             {"EVERY", ColType::Num, 0, true, nullptr},
             {"REPEAT_TASK", ColType::Flag, 0, true, nullptr},
             {"REPEAT_EVERY", ColType::Num, 0, true, nullptr},
             {"REPEAT_TYPE", ColType::Flag, 0, true, nullptr},
             {"REPEAT_START", ColType::DateTime, 0, false, nullptr},
             {"REPEAT_UNTIL", ColType::DateTime, 0, false, nullptr},
             {"MON", ColType::Flag, 0, true, nullptr},
             {"TUE", ColType::Flag, 0, true, nullptr},
             {"WED", ColType::Flag, 0, true, nullptr},
             {"THU", ColType::Flag, 0, true, nullptr},
             {"FRI", ColType::Flag, 0, true, nullptr},
             {"SAT", ColType::Flag, 0, true, nullptr},
             {"SUN", ColType::Flag, 0, true, nullptr},
             {"JAN", ColType::Flag, 0, true, nullptr},
             {"FEB", ColType::Flag, 0, true, nullptr},
             {"MAR", ColType::Flag, 0, true, nullptr},
             {"APR", ColType::Flag, 0, true, nullptr},
             {"MAY", ColType::Flag, 0, true, nullptr},
             {"JUN", ColType::Flag, 0, true, nullptr},
             {"JUL", ColType::Flag, 0, true, nullptr},
             {"AUG", ColType::Flag, 0, true, nullptr},
             {"SEP", ColType::Flag, 0, true, nullptr},
             {"OCT", ColType::Flag, 0, true, nullptr},
             {"NOV", ColType::Flag, 0, true, nullptr},
             {"DEC", ColType::Flag, 0, true, nullptr},
             {"MONTHLY_TYPE", ColType::Flag, 0, true, nullptr},
             {"WEEK_DAY", ColType::Flag, 0, true, nullptr},
             {"DAY_NO", ColType::Flag2, 0, true, nullptr},
             {"ENABLE_EXECUTION", ColType::Flag, 0, true, nullptr},
             {"NUMBER_OF_EXECUTIONS", ColType::Num, 0, false, nullptr},
             {"USE_AGENT", ColType::Flag, 0, false, "0"},
             {"COMPUTER_TO_EXECUTE_ON", ColType::Text, 64, false, nullptr},
             {"APPLICATION_PLATFORM", ColType::Text, 30, false, nullptr},
             {"EXPECTED_EXECUTION_TIME", ColType::DateTime, 0, false, nullptr},
             {"CREATED", ColType::DateTime, 0, true, nullptr},
             {"CREATED_BY", ColType::Text, 32, false, nullptr},
             {"CHANGED", ColType::DateTime, 0, true, nullptr},
             {"CHANGED_BY", ColType::Text, 32, true, nullptr},
         },
         {"SCHEDULE_ID"}},
        {"SQL_EXECUTION_HISTORY",
         {
             {"SQL_EXECUTION_HISTORY_ID", ColType::Num, 0, true, nullptr},
             {"EXECUTED_SQL", ColType::Blob, 0, false, nullptr},
             {"CREATED", ColType::DateTime, 0, true, nullptr},
             {"CREATED_BY", ColType::Text, 32, false, nullptr},
             {"CHANGED", ColType::DateTime, 0, true, nullptr},
             {"CHANGED_BY", ColType::Text, 32, true, nullptr},
         },
         {"SQL_EXECUTION_HISTORY_ID"}},
        {"TEMPLATES",
         {
             {"TEMPLATE_ID", ColType::Num, 0, true, nullptr},
             {"TEMPLATE_TYPE", ColType::Num, 0, true, nullptr},
             {"TEMPLATE_DATA", ColType::Blob, 0, false, nullptr},
             {"TEMPLATE_COMMENTS", ColType::Blob, 0, false, nullptr},
             {"CREATED", ColType::DateTime, 0, true, nullptr},
             {"CREATED_BY", ColType::Text, 32, false, nullptr},
             {"CHANGED", ColType::DateTime, 0, true, nullptr},
             {"CHANGED_BY", ColType::Text, 32, true, nullptr},
         },
         {"TEMPLATE_ID"}},
        {"USERS",
         {
             {"USER_ID", ColType::Num, 0, true, nullptr},
             {"MENU_ID", ColType::Num, 0, false, nullptr},
             {"USER_TITLE", ColType::Text, 15, false, nullptr},
             {"USER_NAME", ColType::Text, 100, false, nullptr},
             {"USER_PASSWORD", ColType::Text, 32, false, nullptr},
             {"USER_FIRST_NAME", ColType::Text, 100, false, nullptr},
             {"USER_LAST_NAME", ColType::Text, 100, false, nullptr},
             {"USER_EMAIL", ColType::Text, 100, false, nullptr},
             {"USER_DISABLED", ColType::Flag, 0, false, "0"},
             {"USER_COMPANY", ColType::Text, 100, false, nullptr},
             {"USER_WORK_PHONE", ColType::Text, 40, false, nullptr},
             {"USER_MOBILE_PHONE", ColType::Text, 40, false, nullptr},
             {"LAST_LOGGED_IN", ColType::Text, 19, false, nullptr},
             {"CREATED", ColType::DateTime, 0, false, nullptr},
             {"CREATED_BY", ColType::Text, 32, false, nullptr},
             {"CHANGED", ColType::DateTime, 0, false, nullptr},
             {"CHANGED_BY", ColType::Text, 32, false, nullptr},
         },
         {"USER_ID"}},
    };
    // Returned by reference to the static list, so callers may keep pointers into it for the life
    // of the program, and the const keeps them from changing what other tests see.
    return tables;
}

// Describes an index on a single column. An index over several columns would need a list here, as
// RefTable has for its key.
struct RefIndex {
    // Must be compared as written, since it cannot always be built from table and column: the one
    // on QUEUE_ACTIONS_HISTORY is QUEUE_ACT_HIST_QUEUE_ID_IX, not the full table name plus the
    // column.
    const char* name;
    // Has to be the name of a table in RepositoryTables, in the same spelling.
    const char* table;
    // Has to be a column of that table. Renaming a column there means changing it here as well.
    const char* column;
};

// The indexes that the console's queries use.
inline const std::vector<RefIndex>& RepositoryIndexes() {
    // The live and the archive table of each pair carry the same indexes, because a query over
    // their union has to search both. The run list filters by STARTED, STATUS and OBJECT_ID, and
    // the steps of a run are found by QUEUE_ID. Primary keys are not repeated here, as RefTable
    // already holds them.
    static const std::vector<RefIndex> indexes = {
        {"QUEUE_STARTED_IX", "QUEUE", "STARTED"},
        {"QUEUE_STATUS_IX", "QUEUE", "STATUS"},
        {"QUEUE_OBJECT_ID_IX", "QUEUE", "OBJECT_ID"},
        {"QUEUE_HIST_STARTED_IX", "QUEUE_HISTORY", "STARTED"},
        {"QUEUE_HIST_STATUS_IX", "QUEUE_HISTORY", "STATUS"},
        {"QUEUE_HIST_OBJECT_ID_IX", "QUEUE_HISTORY", "OBJECT_ID"},
        {"QUEUE_ACTIONS_QUEUE_ID_IX", "QUEUE_ACTIONS", "QUEUE_ID"},
        {"QUEUE_ACT_HIST_QUEUE_ID_IX", "QUEUE_ACTIONS_HISTORY", "QUEUE_ID"},
    };
    return indexes;
}

// The column type that a dialect's create script writes for a reference type.
inline QString DialectType(const QString& databaseType, ColType type, int length) {
    // The names are compared exactly, capitals and spaces included: "MySql" matches and "MySQL"
    // does not. At most one of these flags is true. MS Access has no flag of its own and takes the
    // last branch of each chain below, and so does a misspelt name, without any error.
    const bool pg = databaseType == "PostgreSQL";
    const bool my = databaseType == "MySql";
    const bool ib = databaseType == "Interbase";
    const bool ms = databaseType == "MS Sql Server";
    const bool ora = databaseType == "Oracle";
    // Every ColType value has its own case that returns, so no case runs on into the next.
    switch (type) {
        case ColType::Num:
            // Each chain is read from the top, and the first true test wins. The || binds tighter
            // than the ?, so the third test covers three databases together. For Interbase, my and
            // ora are false and ib is true, which gives NUMERIC(18,0). With no flag set the result
            // is INTEGER.
            return my               ? "DECIMAL(18,0)"
                   : ora            ? "NUMBER(18,0)"
                   : pg || ib || ms ? "NUMERIC(18,0)"
                                    : "INTEGER";
        case ColType::Flag:
            // Holds at most 9. For MS Access the result is INTEGER, the same as for Num and Flag2,
            // so a comparison of types cannot tell these three apart in that dialect.
            return my               ? "DECIMAL(1,0)"
                   : ora            ? "NUMBER(1,0)"
                   : pg || ib || ms ? "NUMERIC(1,0)"
                                    : "INTEGER";
        case ColType::Flag2:
            // Two digits reach 99, enough for the day 31 that the checks insert. With a single
            // digit the same insert would go over the column's range.
            return my               ? "DECIMAL(2,0)"
                   : ora            ? "NUMBER(2,0)"
                   : pg || ib || ms ? "NUMERIC(2,0)"
                                    : "INTEGER";
        case ColType::Text:
            // The width has to count characters. Oracle may count bytes unless CHAR is written,
            // and Interbase gets the character set by name so that accented text fits. For a
            // length of 80 Oracle gives VARCHAR2(80 CHAR). PostgreSQL, MySQL and MS Access share
            // the plain VARCHAR. The branches are all QString, as the operator needs one common
            // type and arg() already returns it.
            return ms    ? QString("NVARCHAR(%1)").arg(length)
                   : ora ? QString("VARCHAR2(%1 CHAR)").arg(length)
                   : ib  ? QString("VARCHAR(%1) CHARACTER SET UTF8").arg(length)
                         : QString("VARCHAR(%1)").arg(length);
        case ColType::DateTime:
            // TIMESTAMP is not the same thing everywhere. In MySQL it converts between time zones,
            // and in SQL Server it is a row version rather than a time, so both get DATETIME.
            // MySQL keeps whole seconds only unless (3) is given. SQL Server's DATETIME rounds to
            // steps of about 3 milliseconds, so .456 is stored as .457, and exact comparison of
            // times is unwise there.
            return my ? "DATETIME(3)" : ms ? "DATETIME" : ora ? "TIMESTAMP(3)" : "TIMESTAMP";
        case ColType::Blob:
            // MySQL's plain BLOB ends at 65,535 bytes, so the long form is used. PostgreSQL has no
            // BLOB type and stores bytes in BYTEA. Sub-type 0 marks an Interbase blob as binary,
            // not text. VARBINARY needs MAX in SQL Server, since a fixed width there stops at 8000
            // bytes. Oracle and MS Access take the last branch.
            return pg   ? "BYTEA"
                   : my ? "LONGBLOB"
                   : ib ? "BLOB SUB_TYPE 0"
                   : ms ? "VARBINARY(MAX)"
                        : "BLOB";
    }
    // Reached only when type holds a value without a case above. The empty string then matches no
    // real column type, so a comparison against a script fails instead of passing by chance.
    return {};
}

// The database types that scripts are shipped for.
inline const std::vector<QString>& ScriptedDatabaseTypes() {
    // These spellings are the ones that DialectType compares with, and five of the six have a flag
    // there. A new entry needs its own branches in that function, or it is given the MS Access
    // types without notice. Tests can walk this list to cover each dialect, including those whose
    // database cannot be run on the machine at hand.
    static const std::vector<QString> types = {"PostgreSQL",    "MySql",  "Interbase",
                                               "MS Sql Server", "Oracle", "MS Access"};
    // As with the tables, a reference to one list built on the first call, valid until the program
    // ends.
    return types;
}

}  // namespace tly::reposetup::test
