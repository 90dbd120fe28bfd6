// Tables of test cases: each row names its case, in the test's name and output.
#pragma once

#include <concepts>
#include <ostream>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

namespace harness {

// A row of a table of test cases is any struct whose first member is its
// name; the name is the case's name in the test's name and output.
template <typename Case>
concept NamedCase = requires(const Case& testCase) {
    { testCase.name } -> std::convertible_to<const char*>;
};

// Prints a row as its name.
template <NamedCase Case>
void PrintTo(const Case& testCase, std::ostream* out)
{
    *out << testCase.name;
}

// Names each case of a table after its row, and each case of a cross product
// of tables (testing::Combine) after its rows, one name after the other.
struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
    template <typename... Cases>
    std::string operator()(const testing::TestParamInfo<std::tuple<Cases...>>& info) const
    {
        return std::apply([](const auto&... rows) { return (std::string(rows.name) + ...); },
                          info.param);
    }
};

}  // namespace harness
