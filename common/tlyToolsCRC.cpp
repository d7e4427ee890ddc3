// Checksums and digests of strings and files. MD5, SHA and RIPEMD-160 come
// from OpenSSL's default provider; MD4 (also behind the ED2K hashes) and
// Whirlpool from its legacy provider, loaded into a library context of our
// own so that the process's default context stays as it is. CRC-32 and
// Adler-32 come from zlib; CRC-16, CRC-24 and CRC-64 are table-driven here.
#include "tlyToolsCRC.h"

#include <QByteArray>
#include <QFile>
#include <QLoggingCategory>

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <memory>
#include <vector>

namespace tly {
namespace {

Q_LOGGING_CATEGORY(lcDigest, "tessaly.common.digest")

// Size of the read buffer of the file forms.
constexpr std::size_t kFileBlockSize = 61440;
// The ED2K hash cuts its data into chunks of this size.
constexpr std::uint64_t kEd2kChunkSize = 9728000;

enum class Algorithm {
    CRC16,
    CRC24,
    CRC32,
    Adler32,
    CRC64,
    EDonkey,
    EMule,
    MD4,
    MD5,
    RIPEMD160,
    SHA1,
    SHA224,
    SHA256,
    SHA384,
    SHA512,
    Whirlpool
};

// ---------------------------------------------------------------------------
// Message digests through OpenSSL
// ---------------------------------------------------------------------------

// The digest methods, fetched once per process. MD4 and Whirlpool live in
// the legacy provider, which is loaded explicitly into a private context.
class DigestMethods {
  public:
    DigestMethods() {
        md5_ = EVP_MD_fetch(nullptr, "MD5", nullptr);
        ripemd160_ = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
        sha1_ = EVP_MD_fetch(nullptr, "SHA1", nullptr);
        sha224_ = EVP_MD_fetch(nullptr, "SHA224", nullptr);
        sha256_ = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        sha384_ = EVP_MD_fetch(nullptr, "SHA384", nullptr);
        sha512_ = EVP_MD_fetch(nullptr, "SHA512", nullptr);
        if (ripemd160_ == nullptr) {
            // Older OpenSSL 3 releases keep RIPEMD-160 in the legacy provider only.
            ripemd160_ = EVP_MD_fetch(Legacy(), "RIPEMD160", nullptr);
        }
        md4_ = EVP_MD_fetch(Legacy(), "MD4", nullptr);
        whirlpool_ = EVP_MD_fetch(Legacy(), "WHIRLPOOL", nullptr);
        if (md4_ == nullptr || whirlpool_ == nullptr) {
            qCWarning(lcDigest) << "OpenSSL's legacy provider is not available:"
                                << "MD4, ED2K and Whirlpool digests give empty texts";
        }
    }
    ~DigestMethods() {
        for (EVP_MD* md :
             {md4_, md5_, ripemd160_, sha1_, sha224_, sha256_, sha384_, sha512_, whirlpool_}) {
            EVP_MD_free(md);
        }
        if (legacyProvider_ != nullptr) {
            OSSL_PROVIDER_unload(legacyProvider_);
        }
        if (defaultProvider_ != nullptr) {
            OSSL_PROVIDER_unload(defaultProvider_);
        }
        OSSL_LIB_CTX_free(legacyContext_);
    }
    DigestMethods(const DigestMethods&) = delete;
    DigestMethods& operator=(const DigestMethods&) = delete;

    // The method of a message-digest algorithm; null when OpenSSL has none.
    const EVP_MD* Method(Algorithm algorithm) const {
        switch (algorithm) {
            case Algorithm::MD4:
            case Algorithm::EDonkey:
            case Algorithm::EMule:
                return md4_;
            case Algorithm::MD5:
                return md5_;
            case Algorithm::RIPEMD160:
                return ripemd160_;
            case Algorithm::SHA1:
                return sha1_;
            case Algorithm::SHA224:
                return sha224_;
            case Algorithm::SHA256:
                return sha256_;
            case Algorithm::SHA384:
                return sha384_;
            case Algorithm::SHA512:
                return sha512_;
            case Algorithm::Whirlpool:
                return whirlpool_;
            default:
                return nullptr;
        }
    }

    static const DigestMethods& Instance() {
        static const DigestMethods methods;  // created on first use, thread-safe
        return methods;
    }

  private:
    OSSL_LIB_CTX* Legacy() {
        if (legacyContext_ == nullptr) {
            legacyContext_ = OSSL_LIB_CTX_new();
            if (legacyContext_ != nullptr) {
                legacyProvider_ = OSSL_PROVIDER_load(legacyContext_, "legacy");
                defaultProvider_ = OSSL_PROVIDER_load(legacyContext_, "default");
            }
        }
        return legacyContext_;
    }

    OSSL_LIB_CTX* legacyContext_ = nullptr;
    OSSL_PROVIDER* legacyProvider_ = nullptr;
    OSSL_PROVIDER* defaultProvider_ = nullptr;
    EVP_MD* md4_ = nullptr;
    EVP_MD* md5_ = nullptr;
    EVP_MD* ripemd160_ = nullptr;
    EVP_MD* sha1_ = nullptr;
    EVP_MD* sha224_ = nullptr;
    EVP_MD* sha256_ = nullptr;
    EVP_MD* sha384_ = nullptr;
    EVP_MD* sha512_ = nullptr;
    EVP_MD* whirlpool_ = nullptr;
};

// ---------------------------------------------------------------------------
// Hashers: one running computation each
// ---------------------------------------------------------------------------

// The finished digest: the bytes behind the hex text and those behind the
// Base64 text (the same for message digests, different for some checksums).
struct DigestBytes {
    QByteArray hexOrder;
    QByteArray base64Order;
};

class Hasher {
  public:
    virtual ~Hasher() = default;
    virtual void Update(const unsigned char* data, std::size_t size) = 0;
    // False when the engine failed; the digest is then not to be used.
    virtual bool Final(DigestBytes& result) = 0;
};

// The bytes of the low `width` bytes of value, most or least significant first.
QByteArray ValueBytes(std::uint64_t value, int width, bool mostSignificantFirst) {
    QByteArray bytes(width, '\0');
    for (int i = 0; i < width; ++i) {
        const int shift = mostSignificantFirst ? 8 * (width - 1 - i) : 8 * i;
        bytes[i] = static_cast<char>((value >> shift) & 0xFF);
    }
    return bytes;
}

// Table of a CRC computed most significant bit first: entry i is the CRC
// register after shifting the byte i through it.
template <typename T, int Width>
constexpr std::array<T, 256> MsbFirstTable(T polynomial) {
    std::array<T, 256> table{};
    constexpr T topBit = T(1) << (Width - 1);
    constexpr T mask = Width == sizeof(T) * 8 ? ~T(0) : (T(1) << Width) - 1;
    for (unsigned i = 0; i < 256; ++i) {
        T crc = T(i) << (Width - 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & topBit) ? T((crc << 1) ^ polynomial) : T(crc << 1);
        }
        table[i] = crc & mask;
    }
    return table;
}

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, not reflected, no final XOR.
constexpr auto kCrc16Table = MsbFirstTable<std::uint16_t, 16>(0x1021);
// CRC-24 of OpenPGP: polynomial 0x864CFB, initial value 0xB704CE.
constexpr auto kCrc24Table = MsbFirstTable<std::uint32_t, 24>(0x864CFB);
// CRC-64/WE: polynomial 0x42F0E1EBA9EA3693, initial value and final XOR all ones.
constexpr auto kCrc64Table = MsbFirstTable<std::uint64_t, 64>(0x42F0E1EBA9EA3693ull);

class Crc16Hasher final : public Hasher {
  public:
    void Update(const unsigned char* data, std::size_t size) override {
        std::uint16_t crc = crc_;
        for (std::size_t i = 0; i < size; ++i) {
            crc = std::uint16_t((crc << 8) ^ kCrc16Table[((crc >> 8) ^ data[i]) & 0xFF]);
        }
        crc_ = crc;
    }
    bool Final(DigestBytes& result) override {
        result = {ValueBytes(crc_, 2, true), ValueBytes(crc_, 2, false)};
        return true;
    }

  private:
    std::uint16_t crc_ = 0;
};

class Crc24Hasher final : public Hasher {
  public:
    void Update(const unsigned char* data, std::size_t size) override {
        std::uint32_t crc = crc_;
        for (std::size_t i = 0; i < size; ++i) {
            crc = ((crc << 8) ^ kCrc24Table[((crc >> 16) ^ data[i]) & 0xFF]) & 0xFFFFFF;
        }
        crc_ = crc;
    }
    bool Final(DigestBytes& result) override {
        result = {ValueBytes(crc_, 3, true), ValueBytes(crc_, 3, true)};
        return true;
    }

  private:
    std::uint32_t crc_ = 0xB704CE;
};

class Crc64Hasher final : public Hasher {
  public:
    void Update(const unsigned char* data, std::size_t size) override {
        std::uint64_t crc = crc_;
        for (std::size_t i = 0; i < size; ++i) {
            crc = (crc << 8) ^ kCrc64Table[((crc >> 56) ^ data[i]) & 0xFF];
        }
        crc_ = crc;
    }
    bool Final(DigestBytes& result) override {
        const std::uint64_t value = ~crc_;
        result = {ValueBytes(value, 8, false), ValueBytes(value, 8, false)};
        return true;
    }

  private:
    std::uint64_t crc_ = ~std::uint64_t(0);
};

// zlib's CRC-32 and Adler-32 compute exactly the standard values.
class Crc32Hasher final : public Hasher {
  public:
    void Update(const unsigned char* data, std::size_t size) override {
        crc_ = crc32_z(crc_, data, size);
    }
    bool Final(DigestBytes& result) override {
        const std::uint32_t value = static_cast<std::uint32_t>(crc_);
        // The hex text shows the byte-swapped value in memory order, that is
        // the written value most significant first.
        result = {ValueBytes(value, 4, true), ValueBytes(value, 4, false)};
        return true;
    }

  private:
    uLong crc_ = crc32_z(0, nullptr, 0);
};

class Adler32Hasher final : public Hasher {
  public:
    void Update(const unsigned char* data, std::size_t size) override {
        adler_ = adler32_z(adler_, data, size);
    }
    bool Final(DigestBytes& result) override {
        const std::uint32_t value = static_cast<std::uint32_t>(adler_);
        result = {ValueBytes(value, 4, true), ValueBytes(value, 4, false)};
        return true;
    }

  private:
    uLong adler_ = adler32_z(0, nullptr, 0);
};

struct EvpContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

class EvpHasher final : public Hasher {
  public:
    explicit EvpHasher(const EVP_MD* method) : method_(method), context_(EVP_MD_CTX_new()) {
        ok_ = context_ != nullptr && EVP_DigestInit_ex2(context_.get(), method_, nullptr) == 1;
    }
    void Update(const unsigned char* data, std::size_t size) override {
        if (ok_ && size > 0) {
            ok_ = EVP_DigestUpdate(context_.get(), data, size) == 1;
        }
    }
    bool Final(DigestBytes& result) override {
        QByteArray digest;
        if (!FinalBytes(digest)) {
            return false;
        }
        result = {digest, digest};
        return true;
    }
    // Finishes the digest into `digest` and starts a new one.
    bool FinalBytes(QByteArray& digest) {
        if (!ok_) {
            return false;
        }
        unsigned char bytes[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        ok_ = EVP_DigestFinal_ex(context_.get(), bytes, &size) == 1 &&
              EVP_DigestInit_ex2(context_.get(), method_, nullptr) == 1;
        digest = QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
        return ok_;
    }

  private:
    const EVP_MD* method_;
    std::unique_ptr<EVP_MD_CTX, EvpContextFree> context_;
    bool ok_ = false;
};

// The ED2K hash in both variants: MD4 of each 9,728,000-byte chunk, then MD4
// of the chunk digests. The second variant (eMule) treats data of an exact
// multiple of the chunk size as followed by one empty chunk.
class Ed2kHasher final : public Hasher {
  public:
    Ed2kHasher(const EVP_MD* md4, bool emule) : md4_(md4), chunk_(md4), emule_(emule) {}

    void Update(const unsigned char* data, std::size_t size) override {
        while (size > 0) {
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(size, kEd2kChunkSize - inChunk_));
            chunk_.Update(data, take);
            data += take;
            size -= take;
            inChunk_ += take;
            if (inChunk_ == kEd2kChunkSize) {
                QByteArray digest;
                ok_ = chunk_.FinalBytes(digest) && ok_;
                chunkDigests_ += digest;
                ++fullChunks_;
                inChunk_ = 0;
            }
        }
    }

    bool Final(DigestBytes& result) override {
        QByteArray digest;
        if (inChunk_ > 0 || fullChunks_ == 0) {
            // A partial last chunk, or no data at all.
            QByteArray partial;
            ok_ = chunk_.FinalBytes(partial) && ok_;
            digest = fullChunks_ == 0 ? partial : Md4(chunkDigests_ + partial);
        } else if (emule_) {
            QByteArray empty;
            ok_ = chunk_.FinalBytes(empty) && ok_;
            digest = Md4(chunkDigests_ + empty);
        } else {
            digest = fullChunks_ == 1 ? chunkDigests_ : Md4(chunkDigests_);
        }
        if (!ok_) {
            return false;
        }
        result = {digest, digest};
        return true;
    }

  private:
    QByteArray Md4(const QByteArray& data) {
        EvpHasher hasher(md4_);
        hasher.Update(reinterpret_cast<const unsigned char*>(data.constData()),
                      static_cast<std::size_t>(data.size()));
        QByteArray digest;
        ok_ = hasher.FinalBytes(digest) && ok_;
        return digest;
    }

    const EVP_MD* md4_;
    EvpHasher chunk_;
    bool emule_;
    bool ok_ = true;
    std::uint64_t inChunk_ = 0;
    std::uint64_t fullChunks_ = 0;
    QByteArray chunkDigests_;
};

// A new computation of the algorithm; null when the engine is not available.
std::unique_ptr<Hasher> NewHasher(Algorithm algorithm) {
    switch (algorithm) {
        case Algorithm::CRC16:
            return std::make_unique<Crc16Hasher>();
        case Algorithm::CRC24:
            return std::make_unique<Crc24Hasher>();
        case Algorithm::CRC32:
            return std::make_unique<Crc32Hasher>();
        case Algorithm::Adler32:
            return std::make_unique<Adler32Hasher>();
        case Algorithm::CRC64:
            return std::make_unique<Crc64Hasher>();
        default:
            break;
    }
    const EVP_MD* method = DigestMethods::Instance().Method(algorithm);
    if (method == nullptr) {
        return nullptr;
    }
    if (algorithm == Algorithm::EDonkey || algorithm == Algorithm::EMule) {
        return std::make_unique<Ed2kHasher>(method, algorithm == Algorithm::EMule);
    }
    return std::make_unique<EvpHasher>(method);
}

QString DigestText(Hasher& hasher, int flag) {
    DigestBytes bytes;
    if (!hasher.Final(bytes)) {
        return {};
    }
    if (flag == 0) {
        return DigestToHex(reinterpret_cast<const unsigned char*>(bytes.hexOrder.constData()),
                           static_cast<int>(bytes.hexOrder.size()) - 1);
    }
    return QString::fromLatin1(bytes.base64Order.toBase64());
}

QString OfString(Algorithm algorithm, QByteArrayView data, int flag) {
    const std::unique_ptr<Hasher> hasher = NewHasher(algorithm);
    if (!hasher) {
        return {};
    }
    hasher->Update(reinterpret_cast<const unsigned char*>(data.data()),
                   static_cast<std::size_t>(data.size()));
    return DigestText(*hasher, flag);
}

// Closes a file descriptor when it goes out of scope.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

QString OfFile(Algorithm algorithm, const QString& fileName, int flag) {
    if (fileName.isEmpty()) {
        return {};
    }
    // Opened without waiting (a FIFO would block the open), and read only
    // when it is a regular file: a FIFO or a device such as /dev/zero has no
    // end, a folder no contents.
    const FileDescriptor file(
        ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        return {};
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return {};
    }
    if (!S_ISREG(info.st_mode)) {
        qCWarning(lcDigest).noquote()
            << QStringLiteral("No digest of \"%1\": it is not a regular file").arg(fileName);
        return {};
    }
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::unique_ptr<Hasher> hasher = NewHasher(algorithm);
    if (!hasher) {
        return {};
    }
    std::vector<unsigned char> block(kFileBlockSize);
    for (;;) {
        const ssize_t count = ::read(file.get(), block.data(), block.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A failed read (a folder, an I/O error) gives no digest at all:
            // a digest of part of the file would pass for the file's own.
            return {};
        }
        if (count == 0) {
            break;
        }
        hasher->Update(block.data(), static_cast<std::size_t>(count));
    }
    return DigestText(*hasher, flag);
}

}  // namespace

QString DigestToHex(const unsigned char* digest, int lastIndex) {
    static constexpr char kDigits[] = "0123456789abcdef";
    if (lastIndex < 0) {
        return {};
    }
    QString text(2 * (lastIndex + 1), Qt::Uninitialized);
    QChar* out = text.data();
    for (int i = 0; i <= lastIndex; ++i) {
        *out++ = QLatin1Char(kDigits[digest[i] >> 4]);
        *out++ = QLatin1Char(kDigits[digest[i] & 0x0F]);
    }
    return text;
}

#define TLY_DIGEST_PAIR(Name, Algo)                           \
    QString Name##OfString(QByteArrayView data, int flag) {   \
        return OfString(Algorithm::Algo, data, flag);         \
    }                                                         \
    QString Name##OfFile(const QString& fileName, int flag) { \
        return OfFile(Algorithm::Algo, fileName, flag);       \
    }

TLY_DIGEST_PAIR(CRC16, CRC16)
TLY_DIGEST_PAIR(CRC24, CRC24)
TLY_DIGEST_PAIR(CRC32, CRC32)
TLY_DIGEST_PAIR(Adler32, Adler32)
TLY_DIGEST_PAIR(CRC64, CRC64)
TLY_DIGEST_PAIR(EDonkey, EDonkey)
TLY_DIGEST_PAIR(EMule, EMule)
TLY_DIGEST_PAIR(MD4, MD4)
TLY_DIGEST_PAIR(MD5, MD5)
TLY_DIGEST_PAIR(RIPEMD160, RIPEMD160)
TLY_DIGEST_PAIR(SHA1, SHA1)
TLY_DIGEST_PAIR(SHA224, SHA224)
TLY_DIGEST_PAIR(SHA256, SHA256)
TLY_DIGEST_PAIR(SHA384, SHA384)
TLY_DIGEST_PAIR(SHA512, SHA512)
TLY_DIGEST_PAIR(Whirlpool, Whirlpool)

#undef TLY_DIGEST_PAIR

}  // namespace tly
