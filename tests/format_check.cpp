// SPDX-License-Identifier: MIT
// Formats that must not compile, one for each CASE from 1 on, and CASE 0
// that must: a message format takes only the conversions format.h lists,
// each with an argument of its type, and no argument too many or too few.
#include "format.h"

void formats()
{
#if CASE == 0
    [[maybe_unused]] message_format<int, long long, long long, const char *, unsigned char> fits(
        "%d %lld %llX \"%s\" %c");
#elif CASE == 1
    [[maybe_unused]] message_format<int> unknown("%x");
#elif CASE == 2
    [[maybe_unused]] message_format<long long> unlisted("%ld");
#elif CASE == 3
    [[maybe_unused]] message_format<int> percent("100%%");
#elif CASE == 4
    [[maybe_unused]] message_format<int, int> too_many("%d");
#elif CASE == 5
    [[maybe_unused]] message_format<> too_few("%d");
#elif CASE == 6
    [[maybe_unused]] message_format<int> wrong_type("%s");
#elif CASE == 7
    [[maybe_unused]] message_format<const char *> wrong_type("%lld");
#endif
}
