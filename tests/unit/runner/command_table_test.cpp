#include "runner/command_table.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace lk {
namespace {

// The rows are checked against the schema's entries when they compile; this
// holds the other direction: the table misses no command of the schema.
TEST(CommandTable, HasOneRowForEveryCommandOfTheSchema) {
    std::set<std::string_view> row_types;
    for (const CommandRow& row : command_rows()) {
        EXPECT_TRUE(row_types.insert(row.type).second) << "two rows for " << row.type;
    }
    std::set<std::string_view> schema_types;
    for (const RunnerCommandSpec& command : kRunnerCommands) {
        schema_types.insert(command.type);
        const CommandRow* row = find_command_row(command.type);
        ASSERT_NE(row, nullptr) << command.type;
        EXPECT_EQ(row->type, command.type);
    }
    EXPECT_EQ(row_types, schema_types);
}

TEST(CommandTable, MatchesTypesExactly) {
    for (const std::string type : {"Pause", "pause ", "", "nosuchCommand"}) {
        EXPECT_EQ(find_command_row(type), nullptr) << '"' << type << '"';
    }
}

}  // namespace
}  // namespace lk
