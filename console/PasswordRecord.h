// The console's password record, the one line of "Settings/password.ini":
//   salted form   pbkdf2-sha256:<iterations>:<salt, 32 hex>:<key, 64 hex>
//                 (PBKDF2 with HMAC-SHA-256 over the password's UTF-8 bytes,
//                 a 16-byte random salt, a 32-byte key)
//   earlier form  32 hex digits: the MD5 digest of the password's bytes in
//                 the ANSI code page, accepted once and then replaced.
#pragma once

#include <QByteArray>
#include <QString>

namespace tly::console {

class TPasswordRecord {
  public:
    enum class Kind { Invalid, Salted, LegacyMd5 };

    // Iterations of newly written records.
    static constexpr int kIterations = 600000;
    static constexpr int kSaltBytes = 16;
    static constexpr int kKeyBytes = 32;

    // Reads a record; surrounding blanks and line breaks are ignored. Any
    // other text gives an Invalid record, which verifies nothing.
    static TPasswordRecord Parse(const QString& text);
    // A salted record of the password with a new random salt.
    static TPasswordRecord Create(const QString& password, int iterations = kIterations);
    // The same with a given salt (16 bytes).
    static TPasswordRecord CreateWithSalt(const QString& password, const QByteArray& salt,
                                          int iterations);

    Kind GetKind() const { return kind_; }
    bool IsValid() const { return kind_ != Kind::Invalid; }
    bool IsLegacy() const { return kind_ == Kind::LegacyMd5; }
    int Iterations() const { return iterations_; }

    // Whether the password matches (compared in constant time). The salted
    // form derives the key with the record's own iteration count.
    bool Verify(const QString& password) const;

    // The record as the file holds it (no line break); empty when Invalid.
    QString Text() const;

  private:
    static QByteArray DeriveKey(const QString& password, const QByteArray& salt, int iterations);

    Kind kind_ = Kind::Invalid;
    int iterations_ = 0;
    QByteArray salt_;
    QByteArray key_;  // the derived key, or the 16 bytes of the MD5 digest
};

}  // namespace tly::console
