// The process's Java runtime, started on first use by loading the JVM
// library with dlopen. Its settings are text values in the settings hive
// under the storage root:
//   \JDBC\JvmLibrary  path of libjvm.so (default: default-java's server VM)
//   \JDBC\ClassPath   the class path, ":"-separated (default: norvale_jdbc.jar
//                     beside the program, then the H2, SQLite and PostgreSQL
//                     driver jars of /usr/share/java)
//   \JDBC\CheckJni    Boolean: start the JVM with -Xcheck:jni
// The JVM always runs with -Xrs so that it never takes the program's
// signals. There is one JVM per process and it is never destroyed.
#pragma once

#include <jni.h>

#include <QString>

namespace tly::jdbc {

struct JvmSettings {
    QString libraryPath;
    QString classPath;
    bool checkJni = false;
};

// The settings as the hive holds them now, defaults filled in.
JvmSettings ReadJvmSettings();

class JavaRuntime {
  public:
    // The JNI layer's default runtime; the JVM starts on the first Env().
    static JavaRuntime& Default();

    // The calling thread's JNI environment; a thread not yet known to the
    // JVM is attached as a daemon (and detached when it ends). Throws
    // TlyError when the JVM cannot be loaded or started, naming the library
    // path, or "No penv pointer is available" when the thread cannot attach.
    JNIEnv* Env();

  private:
    JavaRuntime() = default;
    JavaVM* Vm();

    JavaVM* vm_ = nullptr;
    QString startError_;  // set when starting failed; every later call fails alike
};

}  // namespace tly::jdbc
