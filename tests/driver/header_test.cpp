// The public header against the driver's own tables: every code constant
// carries its table's value, and every function's note names the item codes
// that the item table gives it, so that neither can drift from the other.
#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/ErrorMessageTable.h"
#include "framework/StatusRegisterTable.h"
#include "framework/TriggerTable.h"
#include "model/ItemTable.h"
#include "model/ModelTable.h"

using namespace qel900;

namespace {

// The parsed form of the header, filled by readHeader and shared read-only by the tests through
// header().
struct Header {
    std::string text;
    std::vector<std::string> lines;
    // Each QEL900_ constant and its value.
    std::map<std::string, long long> constants;
    // Each function without its prefix, and the text of the comment directly above it.
    std::map<std::string, std::string> notes;
    // Kept as a list in order of declaration, so that a function declared twice counts twice here
    // while the notes map holds one entry for it.
    std::vector<std::string> functions;
};

// Goes through the header line by line and sorts each line by the first of three patterns that
// matches. If the file cannot be opened the text stays empty and nothing is found, so the test
// that counts the functions fails.
Header readHeader()
{
    Header header;
    std::ifstream in(QEL900_HEADER_PATH);
    std::ostringstream all;
    all << in.rdbuf();
    header.text = all.str();
    std::istringstream lines(header.text);
    for (std::string line; std::getline(lines, line);) {
        header.lines.push_back(line);
    }

    // Both constant patterns are anchored at each end and expect single blanks, so a constant laid
    // out differently does not reach the map. "#define QEL900_CHAN (2000L)" is stored as 2000.
    const std::regex plain(R"(^#define (QEL900_\w+) \((-?\d+)L\)$)");
    // The hexadecimal digits are an offset from _VI_ERROR, not the status itself. The sum is
    // formed as long long: an offset of 0x10 gives -2147483648 + 16 = -2147483632, which compares
    // equal to the negative status in a table.
    const std::regex error(R"(^#define (QEL900_\w+) \(_VI_ERROR \+ 0x([0-9A-Fa-f]+)L\)$)");
    const std::regex function(R"(_VI_FUNC qel900_(\w+)\()");
    std::smatch m;
    for (std::size_t i = 0; i < header.lines.size(); ++i) {
        const std::string& line = header.lines[i];
        // The match refers into the string it was found in, so header.lines must not grow inside
        // this loop.
        if (std::regex_search(line, m, plain)) {
            header.constants[m[1]] = std::stoll(m[2]);
        } else if (std::regex_search(line, m, error)) {
            header.constants[m[1]] = static_cast<long long>(_VI_ERROR) + std::stoll(m[2], nullptr, 16);
        } else if (std::regex_search(line, m, function)) {
            const std::string name = m[1];
            header.functions.push_back(name);
            // The note is the comment that ends on the line above.
            std::string note;
            // A blank line between comment and declaration, or text after the closing mark, leaves
            // the note empty. The size is tested first because size() - 2 would wrap around on a
            // shorter line.
            if (i > 0 && header.lines[i - 1].size() >= 2 &&
                header.lines[i - 1].compare(header.lines[i - 1].size() - 2, 2, "*/") == 0) {
                std::size_t first = i - 1;
                while (first > 0 && header.lines[first].rfind("/*", 0) != 0) {
                    --first;
                }
                // As prose: without the comment marks, one blank between words.
                for (std::size_t j = first; j < i; ++j) {
                    std::string text = header.lines[j];
                    text = std::regex_replace(text, std::regex(R"(^\s*/?\*+|\*/\s*$)"), " ");
                    note += text;
                }
                // Later tests look for phrases such as "A to B" with a plain find, so a phrase
                // that wraps from one comment line to the next must end up with a single blank at
                // the break.
                note = std::regex_replace(note, std::regex(R"(\s+)"), " ");
            }
            // Stored even when empty, so each name in functions has a key here and at() does not
            // throw.
            header.notes[name] = note;
        }
    }
    return header;
}

// The file is read on the first call only; later calls return the same object.
const Header& header()
{
    static const Header parsed = readHeader();
    return parsed;
}

std::vector<std::string> words(const char* text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        result.push_back(word);
    }
    return result;
}

// Finds the row by its distance from the first code, without a search. This needs a table in
// ascending order with no gaps, and a code inside it: in a table that starts at 2000, code 2003 is
// row 3.
const ItemRow& itemRow(ViInt32 code)
{
    return itemTable[code - itemTable[0].code];
}

TEST(Header, DeclaresFiftyOneFunctionsEachWithANoteOfItsOwn)
{
    // An exact count also notices a declaration whose layout the pattern does not recognise.
    // Adding a function to the header means raising this number.
    EXPECT_EQ(51u, header().functions.size());
    for (const std::string& name : header().functions) {
        const std::string& note = header().notes.at(name);
        EXPECT_FALSE(note.empty()) << "qel900_" << name << " has no note directly above it";
    }
}

TEST(Header, ItemConstantsAreTheItemTableCodes)
{
    std::set<std::string> tableNames;
    for (std::size_t i = 0; i < itemTableSize; ++i) {
        const ItemRow& row = itemTable[i];
        tableNames.insert(row.constant);
        const auto found = header().constants.find(row.constant);
        // A fatal check, because the next line reads through the iterator.
        ASSERT_NE(header().constants.end(), found) << row.constant << " is not in the header";
        EXPECT_EQ(row.code, found->second) << row.constant;
    }
    // And back: no item code in the header that the table lacks.
    const long long first = itemTable[0].code;
    // The first and last rows serve as the limits of the item codes, so the table has to stay
    // sorted by code.
    const long long last = itemTable[itemTableSize - 1].code;
    for (const auto& [name, value] : header().constants) {
        if (value >= first && value <= last) {
            EXPECT_EQ(1u, tableNames.count(name)) << name << " is an item code outside the table";
        }
    }
}

TEST(Header, RegisterTriggerAndStatusConstantsAreTheTableCodes)
{
    // Rows from three tables are gathered as name and value, widened to long long so that negative
    // statuses and positive codes go through one comparison.
    std::vector<std::pair<std::string, long long>> rows;
    for (std::size_t i = 0; i < statusRegisterTableSize; ++i) {
        rows.emplace_back(statusRegisterTable[i].name, statusRegisterTable[i].code);
    }
    for (std::size_t i = 0; i < triggerTableSize; ++i) {
        rows.emplace_back(triggerTable[i].name, triggerTable[i].code);
    }
    for (std::size_t i = 0; i < errorMessageTableSize; ++i) {
        // The VI_ rows belong to visa.h.
        if (std::string(errorMessageTable[i].name).rfind("QEL900_", 0) == 0) {
            rows.emplace_back(errorMessageTable[i].name, errorMessageTable[i].status);
        }
    }
    for (const auto& [name, code] : rows) {
        const auto found = header().constants.find(name);
        ASSERT_NE(header().constants.end(), found) << name << " is not in the header";
        EXPECT_EQ(code, found->second) << name;
    }
}

TEST(Header, EachNoteNamesTheItemCodesThatTheTableGivesItsFunction)
{
    for (std::size_t i = 0; i < allItemSetsSize; ++i) {
        const ItemSet& set = *allItemSets[i];
        // The note must hold this exact wording: the constant of the set's first code, " to ",
        // then the constant of its last.
        const std::string run = std::string(itemRow(set.first).constant) + " to " + itemRow(set.last).constant;
        for (const std::string& operation : words(set.operations)) {
            const auto note = header().notes.find(operation);
            ASSERT_NE(header().notes.end(), note) << "no function qel900_" << operation;
            EXPECT_NE(std::string::npos, note->second.find(run))
                << "the note of qel900_" << operation << " does not say \"" << run << "\":\n"
                << note->second;
        }
    }
}

// The opposite direction to the test before it: a constant mentioned in a note must exist in the
// header and, if it is an item code, belong to a set that lists the function.
TEST(Header, NoNoteNamesAnItemCodeThatItsFunctionRefuses)
{
    const std::regex constant(R"(QEL900_\w+)");
    for (const auto& [function, note] : header().notes) {
        for (auto it = std::sregex_iterator(note.begin(), note.end(), constant); it != std::sregex_iterator(); ++it) {
            const std::string name = it->str();
            const auto value = header().constants.find(name);
            ASSERT_NE(header().constants.end(), value) << name << " in the note of " << function;
            // Constants outside the item codes, such as registers or statuses, are not governed by
            // the item sets.
            if (value->second < itemTable[0].code || value->second > itemTable[itemTableSize - 1].code) {
                continue;
            }
            bool accepted = false;
            // One set that both covers the code and lists the function is enough. Operations are
            // compared as whole words, so getCurrentRange does not count as getCurrent.
            for (std::size_t i = 0; i < allItemSetsSize && !accepted; ++i) {
                const ItemSet& set = *allItemSets[i];
                const auto operations = words(set.operations);
                accepted = value->second >= set.first && value->second <= set.last &&
                           std::find(operations.begin(), operations.end(), function) != operations.end();
            }
            EXPECT_TRUE(accepted) << "the note of qel900_" << function << " names " << name
                                  << ", which no item set gives it";
        }
    }
}

TEST(Header, RegisterAndTriggerNotesNameTheirTables)
{
    for (const char* function : {"getRegister", "setRegister"}) {
        // One name is enough here, that of the first register row, whereas the trigger note has to
        // name each row of its table.
        EXPECT_NE(std::string::npos, header().notes.at(function).find(statusRegisterTable[0].name)) << function;
    }
    for (std::size_t i = 0; i < triggerTableSize; ++i) {
        EXPECT_NE(std::string::npos, header().notes.at("trigger").find(triggerTable[i].name)) << triggerTable[i].name;
    }
}

TEST(Header, OpeningCommentNamesEveryModel)
{
    // Takes the text up to the first closing comment mark, which is where the opening comment
    // ends.
    const std::string opening = header().text.substr(0, header().text.find("*/"));
    for (std::size_t i = 0; i < modelTableSize; ++i) {
        EXPECT_NE(std::string::npos, opening.find(modelTable[i].model)) << modelTable[i].model;
    }
}

} // namespace
