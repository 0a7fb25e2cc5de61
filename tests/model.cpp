// SPDX-License-Identifier: MIT
#include "model.h"

#include <algorithm>
#include <cstdio>

expected_run model(const std::string &a, const std::string &b)
{
    expected_run r;
    r.out = "\nComparing : \"a\" with \"b\".\n\n";
    std::string hex_1, chars_1, hex_2, chars_2;
    std::size_t run_start = 0, run_length = 0;
    bool difference_seen = false;
    char text[64];

    auto entry = [&](unsigned char byte, std::string &hex, std::string &chars) {
        std::snprintf(text, sizeof text, "%02X ", byte);
        hex += text;
        chars += byte < 32 ? '.' : static_cast<char>(byte);
    };
    auto flush = [&] {
        std::snprintf(text, sizeof text, "%06zX 1: ", run_start);
        r.out += text + hex_1 + "  ;" + chars_1 + "\n";
        r.out += "       2: " + hex_2 + "  ;" + chars_2 + "\n\n";
        hex_1.clear(), chars_1.clear(), hex_2.clear(), chars_2.clear();
        run_length = 0;
    };

    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (a[i] == b[i]) {
            if (run_length != 0)
                flush();
            continue;
        }
        if (run_length == 16)
            flush();
        if (run_length == 0)
            run_start = i;
        entry(static_cast<unsigned char>(a[i]), hex_1, chars_1);
        entry(static_cast<unsigned char>(b[i]), hex_2, chars_2);
        ++run_length;
        difference_seen = true;
    }
    if (run_length != 0)
        flush();

    if (a.size() < b.size()) {
        std::snprintf(text, sizeof text, "EOF (at %zX) on the 1st file \"a\".\n\n\a", common);
        r.err = text;
    } else if (b.size() < a.size()) {
        std::snprintf(text, sizeof text, "EOF (at %zX) on the 2nd file \"b\".\n\n\a", common);
        r.err = text;
    } else if (!difference_seen) {
        std::snprintf(text, sizeof text,
                      "The files are identical (%zu decimal bytes compared).\n\n", common);
        r.err = text;
    }
    return r;
}

// A copy of `a` in which each byte differs with the given probability; the
// changed bytes take any other value, control and high bytes included.
std::string with_differences(std::mt19937_64 &random, std::string a, double density)
{
    std::bernoulli_distribution differs(density);
    for (char &c : a)
        if (differs(random))
            c = static_cast<char>(c + 1 + static_cast<char>(random() % 255));
    return a;
}

testing::AssertionResult matches_model(const program_result &got, const std::string &a,
                                       const std::string &b)
{
    const expected_run want = model(a, b);
    if (got.status != 0)
        return testing::AssertionFailure() << "exit status " << got.status;
    if (got.out != want.out) {
        // Whole-text comparisons of megabytes print badly; say where they
        // part.
        const auto parted =
            std::mismatch(got.out.begin(), got.out.end(), want.out.begin(), want.out.end());
        return testing::AssertionFailure()
               << "standard output differs at byte " << (parted.first - got.out.begin()) << " of "
               << got.out.size() << " (model: " << want.out.size() << ")";
    }
    if (got.err != want.err)
        return testing::AssertionFailure()
               << "standard error is \"" << got.err << "\", not \"" << want.err << '"';
    return testing::AssertionSuccess();
}
