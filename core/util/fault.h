// SPDX-License-Identifier: MIT
// Fault: an unforeseen failure, thrown and caught once by the application's general error handler.
#pragma once

#include <stdexcept>
#include <string>

namespace core {

class Fault : public std::runtime_error {
public:
    // `what` says what failed (UTF-8), `where` names the operation or member ("Workbooks:Open", "dbf::Table::append").
    explicit Fault(const std::string& what, std::string where = {}, int systemError = 0)
        : std::runtime_error(what), m_where(std::move(where)), m_systemError(systemError) {}

    const std::string& where() const { return m_where; }
    int systemError() const { return m_systemError; }

private:
    std::string m_where;
    int m_systemError;
};

}  // namespace core
