// SPDX-License-Identifier: MIT
#include "gui/browse/value.h"

#include "core/text/environment.h"
#include "core/text/picture.h"

#include <cmath>

namespace gui::browse {

// Turns cell values into text and back by visiting the variant, with one overload for each kind of
// value. displayText asks isEmptyValue first when blanks are wanted, and only then formats.
// parseLike takes just the kind from its sample value; the sample's contents play no part.
bool isEmptyValue(const Value& value)
{
    struct Visitor {
        bool operator()(std::monostate) const { return true; }
        bool operator()(const QString& text) const { return text.trimmed().isEmpty(); }
        bool operator()(double number) const { return number == 0.0; }
        bool operator()(bool flag) const { return !flag; }
        bool operator()(const core::text::Date& date) const { return date.isEmpty(); }
    };
    return std::visit(Visitor{}, value);
}

QString displayText(const Value& value, const QString& picture, bool emptyAsBlank)
{
    if (emptyAsBlank && isEmptyValue(value))
        return {};
    struct Visitor {
        const QString& picture;
        QString operator()(std::monostate) const { return {}; }
        QString operator()(const QString& text) const { return text; }
        QString operator()(double number) const
        {
            if (!picture.isEmpty())
                return QString::fromStdString(core::text::layIntoPicture(number, picture.toStdString()));
            // The bound keeps the cast within long long and sends infinity to the general format
            // below; whole numbers under it print without an exponent.
            if (std::floor(number) == number && std::fabs(number) < 1e15)
                return QString::number(static_cast<long long>(number));
            // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 shows as 0.3.
            return QString::number(number, 'g', 15);
        }
        QString operator()(bool flag) const { return flag ? QStringLiteral(".T.") : QStringLiteral(".F."); }
        QString operator()(const core::text::Date& date) const
        {
            return QString::fromStdString(core::text::formatDate(date));
        }
    };
    return std::visit(Visitor{picture}, value);
}

Value parseLike(const Value& like, const QString& text)
{
    struct Visitor {
        const QString& text;
        // A sample without a value sets no kind, so the text is kept as text.
        Value operator()(std::monostate) const { return text; }
        Value operator()(const QString&) const { return text; }
        Value operator()(double) const
        {
            QString digits = text;
            digits.remove(QLatin1Char(' '));
            digits.replace(QLatin1Char(','), QLatin1Char('.'));
            return digits.toDouble();
        }
        Value operator()(bool) const
        {
            const QString t = text.trimmed().toUpper();
            // Case and outer spaces do not matter; other text, even "TRUE" or "1", reads as false.
            return t == QStringLiteral("T") || t == QStringLiteral(".T.") || t == QStringLiteral("Y");
        }
        Value operator()(const core::text::Date&) const
        {
            auto date = core::text::parseDate(text.toStdString(), core::text::environment().dateEpoch);
            // Text that does not parse gives a default Date instead of an error.
            return date.value_or(core::text::Date{});
        }
    };
    return std::visit(Visitor{text}, like);
}

}  // namespace gui::browse
