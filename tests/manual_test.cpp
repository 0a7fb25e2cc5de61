// SPDX-License-Identifier: MIT
// The manual page: it renders without warnings, and it lists every exit
// status and every message the program can give.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "exit_status.h"
#include "messages.h"
#include "program.h"

namespace {

// The page's source with the escapes it uses turned back into plain text.
std::string plain_page()
{
    std::string text = read_file(VORTANEX_MANUAL);
    const std::pair<std::string_view, std::string_view> escapes[] = {
        {"\\fB", ""},    {"\\fI", ""}, {"\\fR", ""}, {"\\fP", ""},
        {"\\(dq", "\""}, {"\\-", "-"}, {"\\ ", " "}, {"\\e", "\\"},
    };
    for (auto [escape, replacement] : escapes)
        for (std::size_t at = text.find(escape); at != std::string::npos;
             at = text.find(escape, at))
            text.replace(at, escape.size(), replacement);
    return text;
}

std::string section(const std::string &page, const std::string &title)
{
    std::size_t start = page.find("\n.SH " + title + "\n");
    EXPECT_NE(start, std::string::npos) << "no section " << title;
    if (start == std::string::npos)
        return "";
    std::size_t end = page.find("\n.SH ", start + 1);
    return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The fixed pieces of a printf format, without the line ends and the bell.
std::vector<std::string> literal_pieces(std::string_view format)
{
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c == '%') {
            while (i + 1 < format.size() &&
                   std::string_view("sdcXl").find(format[i + 1]) != std::string_view::npos) {
                ++i;
                if (format[i] != 'l')
                    break;
            }
            pieces.emplace_back();
        } else if (c != '\n' && c != '\a') {
            pieces.back() += c;
        }
    }
    std::erase(pieces, "");
    return pieces;
}

// What a formatter says of the page on either stream, and its exit status.
struct checker_result {
    std::string said;
    int status;
};

checker_result check_page_with(const std::string &checker)
{
    const std::string command = checker + " '" VORTANEX_MANUAL "' 2>&1";
    std::FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {"could not run " + checker, -1};
    std::string said;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        said += buffer;
    return {said, pclose(pipe)};
}

TEST(manual, renders_without_warnings)
{
    const checker_result groff = check_page_with("groff -ww -man -z");
    if (WEXITSTATUS(groff.status) == 127)
        GTEST_SKIP() << "groff is not installed";
    EXPECT_EQ(groff.said, "");
    EXPECT_EQ(groff.status, 0);
}

// mandoc's lint reads the source more strictly than groff renders it: a
// source line over 80 bytes, say, is a note of its own.
TEST(manual, passes_mandoc_lint)
{
    const checker_result mandoc = check_page_with("mandoc -Tlint");
    ASSERT_NE(WEXITSTATUS(mandoc.status), 127) << "mandoc is not installed (apt install mandoc)";
    EXPECT_EQ(mandoc.said, "");
    EXPECT_EQ(mandoc.status, 0);
}

TEST(manual, lists_every_exit_status)
{
    const std::string exit_status = section(plain_page(), "EXIT STATUS");
    for (int status :
         {exit_compared, exit_usage, exit_no_memory, exit_write_error, exit_file_2, exit_file_1})
        EXPECT_NE(exit_status.find("\n.TP\n.B " + std::to_string(status) + "\n"), std::string::npos)
            << "exit status " << status << " is not described";
}

TEST(manual, lists_every_message)
{
    const std::string diagnostics = section(plain_page(), "DIAGNOSTICS");
    for (const char *message :
         {msg::open_failed_1, msg::open_failed_2, msg::output_is_input_1, msg::output_is_input_2,
          msg::read_failed_1, msg::read_failed_2, msg::write_failed, msg::no_memory, msg::identical,
          msg::eof_1, msg::eof_2})
        for (const std::string &piece : literal_pieces(message))
            EXPECT_NE(diagnostics.find(piece), std::string::npos)
                << "the page lacks \"" << piece << "\" of the message \"" << message << "\"";
}

} // namespace
