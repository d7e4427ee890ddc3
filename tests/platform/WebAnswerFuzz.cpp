// libFuzzer target over the readers of web service answers: any input parses
// as JSON and XML, or is refused with TlyError; it must never crash, hang or
// touch memory it does not own. A JSON value written back parses again to
// the same text.
// Run: web_answer_fuzz -max_total_time=600
#include "JsonValue.h"
#include "TlyError.h"
#include "XmlDocument.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    tly::TJsonValue value;
    if (tly::TJsonValue::TryParse(bytes, value)) {
        const QString written = value.JsonText();
        tly::TJsonValue again;
        if (!tly::TJsonValue::TryParse(written.toUtf8(), again) || again.JsonText() != written) {
            std::abort();
        }
    }
    try {
        const tly::TXmlDocument document = tly::TXmlDocument::Parse(bytes, QStringLiteral("input"));
        document.SelectTexts(QStringLiteral("//*[local-name()=$n]"),
                             {{QStringLiteral("n"), QStringLiteral("id")}});
    } catch (const tly::TlyError&) {
    }
    return 0;
}
