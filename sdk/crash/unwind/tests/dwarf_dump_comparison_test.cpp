// The rule table our runner builds at every row that llvm-dwarfdump prints, for objects
// built for arm64 and for our own x86-64 program.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "sdk/crash/unwind/QXDwarfUnwind.h"
#include "sdk/crash/unwind/tests/ToolOutput.h"

namespace wv {
namespace {

// A byte range in this process's memory, not in the file. A start of 0 means the section was not
// found.
struct Section {
    uint64_t start = 0, end = 0;
};

// Reads the ELF64 section header table at e_shoff and section names from the table at e_shstrndx.
// It returns the first section named .eh_frame as host addresses inside bytes, so the range is
// only valid while bytes lives.
Section findEhFrame(const std::vector<char>& bytes) {
    auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
    auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes.data() + header->e_shoff);
    const char* names = bytes.data() + sections[header->e_shstrndx].sh_offset;
    for (int i = 0; i < header->e_shnum; ++i) {
        if (std::string(names + sections[i].sh_name) == ".eh_frame") {
            auto start = reinterpret_cast<uint64_t>(bytes.data() + sections[i].sh_offset);
            return {start, start + sections[i].sh_size};
        }
    }
    return {};
}

std::string registerName(uint64_t reg, bool arm64) {
    // arm64 DWARF numbers 0-30 print as W0-W30 and 31 as WSP. For x86-64, DWARF numbers 0-16 index
    // the table below, where 16 is the return-address column.
    if (arm64) return reg == 31 ? "WSP" : "W" + std::to_string(reg);
    static const char* names[] = {"RAX", "RDX", "RCX", "RBX", "RSI", "RDI", "RBP", "RSP", "R8",
                                  "R9",  "R10", "R11", "R12", "R13", "R14", "R15", "RIP"};
    return names[reg];
}

std::string signedOffset(int64_t offset) {
    // An offset of 0 prints nothing, so "RSP" stays bare. A positive offset gets "+", and a
    // negative one already has its "-", so 8 gives "+8" and -16 gives "-16".
    if (offset == 0) return "";
    return (offset > 0 ? "+" : "") + std::to_string(offset);
}

// The row as llvm-dwarfdump writes it; an expression is written as "DW_OP", the one part
// compared of it.
std::string render(const QXDwarfState& state, bool arm64) {
    std::string text = "CFA=";
    if (state.cfaExpression != 0) {
        text += "DW_OP";
    } else {
        text += registerName(state.cfaRegister, arm64) + signedOffset(int64_t(state.cfaOffset));
    }
    std::string rules;
    // All arm64 columns 0-31 are printed, but only x86-64 columns 0-16.
    uint32_t count = arm64 ? 32 : 17;
    for (uint32_t reg = 0; reg < count; ++reg) {
        const QXDwarfRegisterRule& rule = state.registers[reg];
        std::string value;
        switch (rule.kind) {
            case QXDwarfRuleSame:
                // A register left as "same" is not printed, which matches normalise removing the
                // tool's "=same" entries.
                continue;
            case QXDwarfRuleOffset:
                value = "[CFA" + signedOffset(int64_t(rule.value)) + "]";
                break;
            case QXDwarfRuleOffsetFromCFA:
                value = "CFA" + signedOffset(int64_t(rule.value));
                break;
            case QXDwarfRuleRegister:
                value = registerName(rule.value, arm64);
                break;
            case QXDwarfRuleUndefined:
                value = "undefined";
                break;
            default:
                value = "DW_OP";
        }
        rules += (rules.empty() ? "" : ", ") + registerName(reg, arm64) + "=" + value;
    }
    // With no rules the row is the CFA alone, for example "CFA=RSP+8". Otherwise it reads like
    // "CFA=RSP+16: RBP=[CFA-16], RIP=[CFA-8]".
    return rules.empty() ? text : text + ": " + rules;
}

// Their row with what our table does not keep apart taken out: "same" (ours leaves the
// register unnamed, which means the same) and the text of expressions.
std::string normalise(std::string row) {
    // Removes each "X=same" together with the ", " before it. When the first rule is dropped this
    // leaves ": , ", and when every rule is dropped a trailing ": ", and the next two steps fix
    // both.
    row = std::regex_replace(row, std::regex(R"((, )?[A-Z0-9]+=same)"), "");
    row = std::regex_replace(row, std::regex(R"(: , )"), ": ");
    row = std::regex_replace(row, std::regex(R"(: $)"), "");
    // Reduces an expression, with any brackets around it, to "DW_OP". The lazy match stops just
    // before the next "REG=" or at the end of the row.
    row = std::regex_replace(row, std::regex(R"(\[?DW_OP[^\]]*?\]?(?=((, |: )[A-Z0-9]+=|$)))"),
                             "DW_OP");
    return row;
}

struct Comparison {
    int rows = 0;
    std::vector<std::string> mismatches;
};

Comparison compare(std::string path, bool arm64) {
    Comparison result;
    // The tool must read this program, not itself.
    if (path == "/proc/self/exe") path = std::filesystem::read_symlink(path).string();
    // The file is read again into memory, and our parser works on that copy while the tool reads
    // the file from disk.
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    Section section = findEhFrame(bytes);
    if (section.start == 0) {
        result.mismatches.push_back("no .eh_frame in " + path);
        return result;
    }
    std::istringstream dump(
        test::toolOutput(std::string(WV_DWARFDUMP) + " --eh-frame '" + path + "'"));
    std::regex fdeLine(R"(^([0-9a-f]+) [0-9a-f]+ [0-9a-f]+ FDE cie=[0-9a-f]+ pc=([0-9a-f]+)\.\.)");
    std::regex rowLine(R"(^  0x([0-9a-f]+): (.*)$)");
    std::string line;
    // llvm-dwarfdump 14 brings back only the register rules at DW_CFA_restore_state and keeps
    // the CFA, where the standard (and GCC, which relies on it) brings back the whole row. In
    // an FDE that restores a state, our CFA may therefore differ from theirs, but then it
    // must be one of the FDE's earlier CFAs, with the register rules equal.
    bool restoresState = false;
    std::vector<std::string> earlierCFAs;
    auto cfaOf = [](const std::string& row) { return row.substr(0, row.find(": ")); };
    auto rulesOf = [](const std::string& row) {
        size_t colon = row.find(": ");
        return colon == std::string::npos ? std::string() : row.substr(colon);
    };
    QXDwarfCIEFDEPair pair{};
    bool parsed = false;
    uint64_t pcStart = 0;
    QXDwarfDialect dialect = arm64 ? kQXDwarfDialectElfArm64 : kQXDwarfDialectElf;
    while (std::getline(dump, line)) {
        std::smatch m;
        if (std::regex_search(line, m, fdeLine)) {
            uint64_t offset = std::stoull(m[1], nullptr, 16);
            pcStart = std::stoull(m[2], nullptr, 16);
            // The tool's first column is the FDE's offset within .eh_frame. Parsing is bounded by
            // the section's range in the copy.
            parsed = QXDwarfParseFDERecord(&pair.fde, true, &pair.cie, section.start + offset,
                                           section.start, section.end);
            if (!parsed) result.mismatches.push_back("FDE at " + std::string(m[1]) + " refused");
            // State tolerance and the list of earlier CFAs are kept per FDE, so they start over at
            // every FDE.
            restoresState = false;
            earlierCFAs.clear();
            continue;
        }
        if (line.find("DW_CFA_restore_state") != std::string::npos) restoresState = true;
        // Rows under a CIE are skipped until the next FDE line.
        if (line.find(" CIE") != std::string::npos) parsed = false;
        if (!parsed || !std::regex_match(line, m, rowLine)) continue;
        uint64_t address = std::stoull(m[1], nullptr, 16);
        QXDwarfState state;
        std::string ours = "refused";
        // initialLocation is decoded against the in-memory copy, so it can differ from the tool's
        // pc=. Each row is therefore moved across by its distance from the FDE's start.
        if (QXDwarfRunToPC(&pair, pair.fde.initialLocation + (address - pcStart), dialect,
                           &state)) {
            ours = render(state, arm64);
        }
        std::string theirs = normalise(m[2]);
        ++result.rows;
        // The tolerance applies only in an FDE that restores a state. It also requires the rule
        // part after ": " to be equal and our CFA to equal one the tool printed on an earlier row
        // of this FDE.
        bool restoredCFA =
            restoresState && rulesOf(ours) == rulesOf(theirs) &&
            std::find(earlierCFAs.begin(), earlierCFAs.end(), cfaOf(ours)) != earlierCFAs.end();
        // The CFA is recorded after the check, so a row's own CFA never excuses that row.
        earlierCFAs.push_back(cfaOf(theirs));
        if (ours != theirs && !restoredCFA) {
            result.mismatches.push_back(std::string(m[1]) + ": ours " + ours + " | theirs " +
                                        theirs);
        }
    }
    return result;
}

std::string firstFew(const std::vector<std::string>& lines) {
    std::string text;
    // At most ten mismatches are shown, so a failing run's message stays short.
    for (size_t i = 0; i < lines.size() && i < 10; ++i) text += lines[i] + "\n";
    return text;
}

struct DumpCase {
    const char* name;
    std::string path;
    bool arm64;
};

class DwarfDumpComparison : public ::testing::TestWithParam<DumpCase> {};

TEST_P(DwarfDumpComparison, everyRowMatches) {
    Comparison c = compare(GetParam().path, GetParam().arm64);
    EXPECT_GT(c.rows, 0);
    EXPECT_TRUE(c.mismatches.empty())
        << c.mismatches.size() << " of " << c.rows << " rows differ:\n"
        << firstFew(c.mismatches);
}

// Each case's name becomes the parameter's test name.
INSTANTIATE_TEST_SUITE_P(
    Objects, DwarfDumpComparison,
    ::testing::Values(DumpCase{"arm64_optimised", WV_UNWIND_FIXTURES "/frames_arm64_O2.o", true},
                      DumpCase{"arm64_unoptimised", WV_UNWIND_FIXTURES "/frames_arm64_O0.o", true},
                      DumpCase{"x86_64_optimised", WV_UNWIND_FIXTURES "/frames_x86_64_O2.o", false},
                      DumpCase{"our_own_program", "/proc/self/exe", false}),
    [](const auto& info) { return std::string(info.param.name); });

// readelf brings back the whole row at DW_CFA_restore_state, the CFA with the register
// rules, as the standard says; so every row of libc, whose functions restore a state around
// early returns (the thread-kill path a crashed abort() stands in among them), must match it
// exactly, with no earlier-CFA tolerance.
struct InterpComparison {
    int rows = 0;
    // The number of FDEs compared. Only FDEs that restore a state are compared.
    int restoringFDEs = 0;
    std::vector<std::string> mismatches;
};

std::string cfaText(const QXDwarfState& state) {
    // Prints in readelf's interpreted-frames style, for example "rsp+8", with "exp" for an
    // expression and "?" for a CFA register past 16.
    if (state.cfaExpression != 0) return "exp";
    static const char* names[] = {"rax", "rdx", "rcx", "rbx", "rsi", "rdi", "rbp", "rsp", "r8",
                                  "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "rip"};
    if (state.cfaRegister >= 17) return "?";
    return names[state.cfaRegister] + signedOffset(int64_t(state.cfaOffset));
}

// One column of a readelf row against our rule: "u" is a register no rule names (ours: same
// or undefined), "c-N" a register saved at CFA-N; other forms are not compared here.
bool columnMatches(const std::string& theirs, const QXDwarfRegisterRule& ours) {
    // Both "u" and "s" are taken as no saved location, so they accept our "same" or "undefined"
    // rule.
    if (theirs == "u" || theirs == "s") {
        return ours.kind == QXDwarfRuleSame || ours.kind == QXDwarfRuleUndefined;
    }
    if (theirs.size() > 1 && theirs[0] == 'c' && (theirs[1] == '-' || theirs[1] == '+')) {
        // substr(1) keeps the sign, so "c-16" requires an offset rule whose value is -16.
        return ours.kind == QXDwarfRuleOffset &&
               int64_t(ours.value) == std::stoll(theirs.substr(1));
    }
    return true;
}

InterpComparison compareWithReadelf(const std::string& path) {
    InterpComparison result;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    Section section = findEhFrame(bytes);
    if (section.start == 0) {
        result.mismatches.push_back("no .eh_frame in " + path);
        return result;
    }
    // The raw listing says which FDEs restore a state; the interpreted one gives the rows.
    std::unordered_map<std::string, bool> restores;
    {
        // The FDE lines' first word is their offset, which is also the key the interpreted listing
        // prints. stderr is discarded so readelf's warnings stay out of the test output.
        std::istringstream raw(test::toolOutput(std::string(WV_READELF) + " --debug-dump=frames '" +
                                                path + "' 2>/dev/null"));
        std::string line, current;
        while (std::getline(raw, line)) {
            if (line.find(" FDE cie=") != std::string::npos) {
                current = line.substr(0, line.find(' '));
            } else if (line.find(" CIE") != std::string::npos) {
                // A CIE ends the current FDE, so later instructions are not credited to it.
                current.clear();
            } else if (!current.empty() && line.find("DW_CFA_restore_state") != std::string::npos) {
                restores[current] = true;
            }
        }
    }
    std::istringstream dump(test::toolOutput(
        std::string(WV_READELF) + " --debug-dump=frames-interp '" + path + "' 2>/dev/null"));
    static const std::unordered_map<std::string, uint64_t> columns = {
        {"rax", 0},  {"rdx", 1},  {"rcx", 2},  {"rbx", 3},  {"rsi", 4},  {"rdi", 5},
        {"rbp", 6},  {"rsp", 7},  {"r8", 8},   {"r9", 9},   {"r10", 10}, {"r11", 11},
        {"r12", 12}, {"r13", 13}, {"r14", 14}, {"r15", 15}, {"ra", 16}};
    QXDwarfCIEFDEPair pair{};
    bool compared = false;
    uint64_t pcStart = 0;
    std::vector<uint64_t> header;
    std::string line;
    while (std::getline(dump, line)) {
        std::istringstream words(line);
        std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
        // An FDE header line has "FDE" as its fourth word and "pc=start..end" as its sixth. stoull
        // reads the start and stops at "..".
        if (w.size() >= 6 && w[3] == "FDE" && w[5].rfind("pc=", 0) == 0) {
            compared = restores.count(w[0]) != 0;
            if (!compared) continue;
            ++result.restoringFDEs;
            pcStart = std::stoull(w[5].substr(3), nullptr, 16);
            if (!QXDwarfParseFDERecord(&pair.fde, true, &pair.cie,
                                       section.start + std::stoull(w[0], nullptr, 16),
                                       section.start, section.end)) {
                result.mismatches.push_back("FDE at " + w[0] + " refused");
                compared = false;
            }
            header.clear();
            continue;
        }
        if (!compared || w.empty()) continue;
        // The LOC line names the columns after LOC and CFA. Each name becomes a DWARF register
        // number, and columns with no number are skipped when rows are compared.
        if (w[0] == "LOC") {
            for (size_t i = 2; i < w.size(); ++i) {
                auto found = columns.find(w[i]);
                header.push_back(found == columns.end() ? UINT64_MAX : found->second);
            }
            continue;
        }
        // A row has one word per header column plus LOC and CFA, and a 16-digit address, which
        // keeps other lines out.
        if (w.size() != header.size() + 2 || w[0].size() != 16) continue;
        uint64_t address = std::stoull(w[0], nullptr, 16);
        QXDwarfState state;
        ++result.rows;
        // As in compare, the row is moved across by its distance from the FDE's pc= start.
        if (!QXDwarfRunToPC(&pair, pair.fde.initialLocation + (address - pcStart),
                            kQXDwarfDialectElf, &state)) {
            result.mismatches.push_back(w[0] + ": refused");
            continue;
        }
        std::string differs;
        if (cfaText(state) != w[1]) differs += " CFA ours " + cfaText(state) + " theirs " + w[1];
        for (size_t i = 0; i < header.size(); ++i) {
            if (header[i] == UINT64_MAX) continue;
            if (!columnMatches(w[i + 2], state.registers[header[i]])) {
                differs += " column " + std::to_string(header[i]) + " theirs " + w[i + 2];
            }
        }
        if (!differs.empty()) result.mismatches.push_back(w[0] + ":" + differs);
    }
    return result;
}

TEST(ReadelfComparison, libcsRowsAroundARestoredStateMatchExactly) {
    Dl_info info{};
    // dladdr gives the path of the loaded object that holds pthread_kill, so the libc this process
    // uses is the one compared.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&pthread_kill), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    InterpComparison c = compareWithReadelf(info.dli_fname);
    // Stops the test if nothing was compared, so an empty comparison cannot pass.
    ASSERT_GT(c.restoringFDEs, 0) << "libc restores no state: the comparison shows nothing";
    EXPECT_GT(c.rows, 0);
    EXPECT_TRUE(c.mismatches.empty())
        << c.mismatches.size() << " of " << c.rows << " rows differ:\n"
        << firstFew(c.mismatches);
}

}  // namespace
}  // namespace wv
