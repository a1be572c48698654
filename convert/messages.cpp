// SPDX-License-Identifier: MIT
#include "convert/messages.h"

#include "core/text/message.h"

namespace convert {
namespace {

std::string framed(std::string_view body)
{
    const std::string ruler = core::text::ruler();
    std::string text;
    text.reserve(2 * ruler.size() + body.size() + 4);
    text += ruler;
    text += ";;";
    text += body;
    text += ruler;
    text += ";;";
    return text;
}

std::string concat(std::initializer_list<std::string_view> parts)
{
    std::string text;
    for (std::string_view part : parts)
        text += part;
    return text;
}

}  // namespace

std::string wrongFormatMessage(std::string_view workbookName)
{
    return framed(concat({"Файл:  ", workbookName, "  - НЕПРАВИЛЬНОГО ФОРМАТА !;;",
                          "Нужен файл следующего формата:;;",
                          "1-колонка = дата;",
                          "2-колонка = л/счёт;",
                          "3-колонка = код улицы;",
                          "4-колонка = наименование улицы;",
                          "5-колонка = номер дома;",
                          "6-колонка = номер квартиры;",
                          "7-колонка = сумма оплаты;;"}));
}

std::string resultMessage(std::string_view csvName, std::string_view countText, std::string_view totalText)
{
    return framed(concat({"Результат конвертирования файла:  ", csvName, "  !;;",
                          "Количество записей = ", countText, ";;",
                          "Сумма по 7-му столбцу = ", totalText, ";;",
                          "Для проверки посмотрите результирующий файл !;;"}));
}

std::string openRefusedMessage(std::string_view workbookName, std::string_view reason)
{
    return framed(concat({"Не удалось открыть файл:  ", workbookName, "  !;;", reason, ";;"}));
}

std::string saveRefusedMessage(std::string_view workbookName, std::string_view csvName, std::string_view reason)
{
    return framed(concat({"Не удалось сохранить файл:  ", workbookName, "  как  ", csvName, "  !;;", reason, ";;"}));
}

std::string rewriteFailedMessage(std::string_view csvPath, std::string_view reason)
{
    return framed(concat({"Ошибка записи файла: ", csvPath, " !;;", reason, ";;",
                          "Файл остался в виде выгрузки, без обработки !;;"}));
}

}  // namespace convert
