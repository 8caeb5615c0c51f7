#pragma once
// A fixed text, translated, for a widget.
#include <QString>

#include <string>
#include <string_view>

#include "support/Language.h"

namespace krt {

inline QString Tr(std::string_view text)
{
    return QString::fromStdString(Translate(text));
}

inline std::string ToStd(const QString& text)
{
    return text.toStdString();
}

} // namespace krt
