// A JSON value as the web connectors read it: members in the order of the
// text; strings decoded; numbers and Booleans kept as their JSON text, so
// that an 18-digit number never passes through a double. Parsed through
// nlohmann's SAX interface.
#pragma once

#include "TlyError.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

namespace tly {

class TJsonValue {
  public:
    enum class TKind { Null, Boolean, Number, String, Array, Object };

    // Values nested deeper than this are refused as not JSON.
    static constexpr int kMaxDepth = 256;

    TJsonValue() = default;
    explicit TJsonValue(TKind kind, QString text = {}) : kind_(kind), text_(std::move(text)) {}

    // Parses UTF-8 JSON text; raises TlyError ("... is not JSON: <reason>",
    // `what` naming the answer) on any fault.
    static TJsonValue Parse(const QByteArray& text, const QString& what);
    // Like Parse, but false (and `value` untouched) when the text is not JSON.
    static bool TryParse(const QByteArray& text, TJsonValue& value);

    TKind Kind() const { return kind_; }
    bool IsNull() const { return kind_ == TKind::Null; }
    bool IsObject() const { return kind_ == TKind::Object; }
    bool IsArray() const { return kind_ == TKind::Array; }
    bool IsString() const { return kind_ == TKind::String; }
    bool IsScalar() const { return kind_ != TKind::Array && kind_ != TKind::Object; }

    // A scalar's text: the decoded string, the number or Boolean as written,
    // "null" for null. Arrays and objects give their JSON text.
    QString Text() const;
    // The value written back as compact JSON (numbers as they were read).
    QString JsonText() const;

    // Members of an object in order, elements of an array.
    const std::vector<std::pair<QString, TJsonValue>>& Members() const { return members_; }
    const std::vector<TJsonValue>& Elements() const { return elements_; }

    // The first member of that name; nullptr when missing or not an object.
    const TJsonValue* Find(const QString& name) const;
    // The member of that name; raises TlyError naming it when missing.
    const TJsonValue& Member(const QString& name) const;

    // Building (used by the parser).
    void AddMember(QString name, TJsonValue value) {
        members_.emplace_back(std::move(name), std::move(value));
    }
    void AddElement(TJsonValue value) { elements_.push_back(std::move(value)); }

  private:
    void WriteJson(QString& out) const;

    TKind kind_ = TKind::Null;
    QString text_;
    std::vector<std::pair<QString, TJsonValue>> members_;
    std::vector<TJsonValue> elements_;
};

}  // namespace tly
