/*
 * Builds a small web folder on disk and checks which request paths TStaticFiles turns into a file,
 * which content type a name gets and which bytes go out. SetUp makes the folder anew for each
 * test, next to a Settings folder that must stay out of reach, with links leading both inside and
 * outside. Resolving and reading need these files, while ContentType and IsText are static and
 * judge by the name alone.
 */
#include "StaticFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tly::console {
namespace {

class StaticFilesTest : public ::testing::Test {
  protected:
    // gtest skips the test body when an ASSERT fails here, so the tests can rely on all the links
    // being there.
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        html_ = root_.path() + QStringLiteral("/HTML");
        QDir().mkpath(html_ + QStringLiteral("/images"));
        QDir().mkpath(root_.path() + QStringLiteral("/Settings"));
        Write(html_ + QStringLiteral("/index.html"), "<html></html>");
        Write(html_ + QStringLiteral("/images/logo.png"), "\x89PNG");
        // The byte E9 is é in Latin-1 and is not valid UTF-8 on its own; the style sheet test
        // expects it to come out as C3 A9.
        Write(html_ + QStringLiteral("/style.css"), "p{content:\"\xe9\"}");
        Write(html_ + QStringLiteral("/STYLE.CSS"), "p{}");
        Write(root_.path() + QStringLiteral("/Settings/password.ini"), "secret");
        ASSERT_TRUE(QFile::link(root_.path() + QStringLiteral("/Settings/password.ini"),
                                html_ + QStringLiteral("/out.txt")));
        ASSERT_TRUE(QFile::link(root_.path() + QStringLiteral("/Settings"),
                                html_ + QStringLiteral("/settings")));
        ASSERT_TRUE(QFile::link(html_ + QStringLiteral("/index.html"),
                                html_ + QStringLiteral("/start.html")));
    }

    // An ASSERT needs a function that returns void, and a failed one leaves only Write, not SetUp.
    // The bytes are flushed when the QFile closes at the end of the scope, so the file is complete
    // on return.
    static void Write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir root_;
    QString html_;
};

TEST_F(StaticFilesTest, ResolvesOnlyRegularFilesInsideTheFolder) {
    const TStaticFiles files(html_);
    struct Case {
        QString path;
        bool found;
    };
    // What counts is the depth on the way, not just the end: "/images/../index.html" goes 1, 0 and
    // stays inside, "/images/../../Settings/password.ini" goes 1, 0, -1 and must be refused. The
    // last row holds a NUL, where a C string would end at "/index.html" although the name ends in
    // ".png".
    const std::vector<Case> cases{
        {QStringLiteral("/index.html"), true},
        {QStringLiteral("/images/logo.png"), true},
        {QStringLiteral("/images/../index.html"), true},
        {QStringLiteral("/./index.html"), true},
        {QStringLiteral("//index.html"), true},
        {QStringLiteral("/start.html"), true},  // a link that stays inside
        {QStringLiteral("/../Settings/password.ini"), false},
        {QStringLiteral("/images/../../Settings/password.ini"), false},
        {QStringLiteral("/../HTML/index.html"), false},  // climbs out, even if it comes back
        {QStringLiteral("/out.txt"), false},             // a link out of the folder
        {QStringLiteral("/settings/password.ini"), false},
        {QStringLiteral("/images"), false},
        {QStringLiteral("/"), false},
        {QStringLiteral("/missing.html"), false},
        {QStringLiteral("index.html"), false},
        {QStringLiteral("/index.html") + QChar(u'\0') + QStringLiteral(".png"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(files.Resolve(c.path).has_value(), c.found) << c.path.toStdString();
    }
}

TEST_F(StaticFilesTest, ContentTypesFollowTheExactExtension) {
    EXPECT_EQ(TStaticFiles::ContentType(QStringLiteral("/a/style.css")),
              QByteArray("text/css; charset=UTF-8"));
    EXPECT_EQ(TStaticFiles::ContentType(QStringLiteral("/a/s.js")),
              QByteArray("text/javascript; charset=UTF-8"));
    EXPECT_EQ(TStaticFiles::ContentType(QStringLiteral("/a/STYLE.CSS")),
              QByteArray("application/octet-stream"));
    // The next check has its only dot in the folder name "a.b", so the extension must come from
    // the last part of the path.
    EXPECT_EQ(TStaticFiles::ContentType(QStringLiteral("/a/logo.png")), QByteArray("image/png"));
    EXPECT_EQ(TStaticFiles::ContentType(QStringLiteral("/a.b/noext")),
              QByteArray("application/octet-stream"));
    EXPECT_TRUE(TStaticFiles::IsText(QStringLiteral("x.js")));
    EXPECT_FALSE(TStaticFiles::IsText(QStringLiteral("x.CSS")));
}

TEST_F(StaticFilesTest, StyleSheetsAreSentAsUtf8AndOtherFilesAsTheirBytes) {
    const TStaticFiles files(html_);
    // Dereferencing the result needs a file that resolves; both names are ones SetUp writes.
    EXPECT_EQ(TStaticFiles::Body(*files.Resolve(QStringLiteral("/style.css"))),
              QByteArray("p{content:\"\xc3\xa9\"}"));
    EXPECT_EQ(TStaticFiles::Body(*files.Resolve(QStringLiteral("/images/logo.png"))),
              QByteArray("\x89PNG"));
}

}  // namespace
}  // namespace tly::console
