// JDBC data sources through the Java class norvale_jdbc (java/), whose static
// methods are called over JNI on the calling thread. Url, userName and
// Password go with every call that needs a connection.
// Order of calls: set Url, userName, Password; then checkConnection or
// GetListOfTables; for reading, prepareSql, getFieldCount and
// getFieldMetaData, fetchData and getData while fetchData is true, then
// finishFetch; GetLastError after a false result.
// An object is used by one thread at a time; the Java side keeps the open
// statement per thread.
#pragma once

#include "jni/JavaMethod.h"

#include "TlyTypes.h"

#include <QString>

#include <memory>

namespace tly::jdbc {

class TJDBCApi {
  public:
    // Binds the class and its argument-less methods; throws TlyError when the
    // Java runtime cannot start or the class or a method is missing.
    TJDBCApi();
    ~TJDBCApi();
    TJDBCApi(const TJDBCApi&) = delete;
    TJDBCApi& operator=(const TJDBCApi&) = delete;

    bool checkConnection();
    // The tables, ";"-separated, with one trailing ";" removed.
    QString GetListOfTables();
    bool prepareSql(const QString& sql);
    int getFieldCount();
    // One text per column: name;JDBC type name;display size;precision;scale;
    // nullable (YES, NO or UNKNOWN).
    StringArray getFieldMetaData();
    bool fetchData();
    // The current row's values as text; SQL NULL is "".
    StringArray getData();
    void finishFetch();
    QString GetLastError();

    QString userName;
    QString Password;
    QString Url;

  private:
    JavaRuntime* FRuntime = nullptr;  // not set: the JNI layer's default runtime is used
    std::unique_ptr<JavaClass> fnorvale_jdbc;
    std::unique_ptr<JavaStaticMethod> ffetchData, fgetFieldCount, fgetData, FfinishFetch,
        FgetFieldMetaData, FgetError;
    bool fetchOpen_ = false;
};

// The connection test of a JDBC connection: raises TlyError "Failed to
// connect:" followed by the Java message when checkConnection is false.
void TestJdbcConnection(const QString& url, const QString& user, const QString& password);

}  // namespace tly::jdbc
