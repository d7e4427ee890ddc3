// Wrappers of a Java class and its static methods over JNI. Every call runs
// on the calling thread's environment, checks for a Java exception afterwards
// (its message becomes the TlyError's text, and the exception is cleared)
// and frees its local references. Texts cross as UTF-16, so characters
// outside the basic plane survive; a null Java string is "".
#pragma once

#include "JavaRuntime.h"
#include "TlyTypes.h"

#include <QString>

#include <vector>

namespace tly::jdbc {

// A class found by name on the runtime's class path, held by a global
// reference. Throws TlyError naming the class when it cannot be found.
class JavaClass {
  public:
    JavaClass(JavaRuntime& runtime, const QString& name);
    ~JavaClass();
    JavaClass(const JavaClass&) = delete;
    JavaClass& operator=(const JavaClass&) = delete;

    JavaRuntime& Runtime() const { return runtime_; }
    jclass Handle() const { return class_; }
    const QString& Name() const { return name_; }

  private:
    JavaRuntime& runtime_;
    QString name_;
    jclass class_ = nullptr;
};

// One static method of a class by name and JNI signature. Throws TlyError
// naming the class, method and signature when it does not exist.
class JavaStaticMethod {
  public:
    JavaStaticMethod(const JavaClass& owner, const char* name, const char* signature);

    int CallInt(const std::vector<QString>& arguments = {}) const;
    QString CallString(const std::vector<QString>& arguments = {}) const;
    StringArray CallStringArray(const std::vector<QString>& arguments = {}) const;
    void CallVoid(const std::vector<QString>& arguments = {}) const;

  private:
    template <typename Read>
    auto Call(const std::vector<QString>& arguments, Read read) const;

    const JavaClass& owner_;
    QString name_;
    jmethodID method_ = nullptr;
};

// Text conversions; both throw TlyError when Java is out of memory.
jstring ToJava(JNIEnv* env, const QString& text);
QString FromJava(JNIEnv* env, jstring text);

}  // namespace tly::jdbc
