/*
 * Prepares input for the tests and turns output into strings that can be compared or printed. The
 * functions keep no changing state between calls, so they can be used in any order.
 */
#include "helpers.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <vector>

void repeat(const std::string& path, const std::string& unit, std::size_t n) {
    std::string block;
    // Writing in blocks of 4096 units spares a large file one write call per unit: n = 10000 takes
    // two blocks and then 1808 single units.
    for (std::size_t i = 0; i < 4096; ++i) block += unit;
    std::ofstream f(path, std::ios::binary);
    for (; n >= 4096; n -= 4096) f.write(block.data(), static_cast<std::streamsize>(block.size()));
    for (; n > 0; --n) f.write(unit.data(), static_cast<std::streamsize>(unit.size()));
}

std::time_t utc(int year, int mon, int day, int hour, int min, int sec) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so March 2005 is stored as 105 and 2.
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
#ifdef _WIN32
    return _mkgmtime(&tm);
#else
    // Unlike mktime, this reads the fields as UTC, so the result does not depend on TZ.
    return timegm(&tm);
#endif
}

std::string buffered(const std::function<void(output::buffer&)>& fn) {
    return captured([&](output::stream& s) {
        std::vector<char> buf(output::buffer_size);
        output::buffer out(s, buf);
        fn(out);
        // Hands over what the buffer still holds before captured() returns the collected text.
        out.flush();
    });
}

std::string shown(const std::string& bytes) {
    std::string s;
    // As unsigned char, byte 0xe9 prints as \xe9; a negative char would be sign-extended to
    // ffffffe9.
    for (unsigned char c : bytes) {
        if (c == '\n') {
            // Keeps a real line break after the visible one, so long texts still compare line by
            // line.
            s += "\\n\n";
        } else if (c < 32 || c >= 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s;
}

std::string mixture(unsigned seed, std::size_t size) {
    static const std::string parts[] = {"int\n",
                                        "add(a, b)\n",
                                        "int a, b;\n",
                                        "{\n",
                                        "}\n",
                                        "\treturn f(a);\n",
                                        "if (x)\n",
                                        "char *s(p) char *p; {\n",
                                        "x = g(y);\n",
                                        "#define m(x) x\n",
                                        "f(a) /* { */\n",
                                        "\n",
                                        "\r\n",
                                        "\r",
                                        std::string("h(c)\0x\n", 7),
                                        "  (z)\n",
                                        "f(a,\n",
                                        "b)\n",
                                        " * name(x)\n",
                                        "WHILE (y)\n",
                                        "k(q)",
                                        "\xa0v(\xdf)\n"};
    std::mt19937 gen(seed);
    std::string text;
    // Whole pieces are appended, so the text may run past size; size 0 gives an empty string.
    while (text.size() < size) {
        unsigned pick = gen() % 40;
        // The table has 22 pieces, so draws 0 to 21 take one, 22 to 29 a run of one character, 30
        // to 32 a long line, 33 a NUL and 34 to 39 a numbered head. Each piece added to the table
        // takes a draw from the runs.
        if (pick < std::size(parts)) {
            text += parts[pick];
        } else if (pick < 30) {
            text += std::string(gen() % 400,
                                "ab (),;{"[gen() % 8]);  // long runs, some of them heads' pieces
        } else if (pick < 33) {
            text += "long(a) " + std::string(120 + gen() % 300, 'z') + "\n";
        } else if (pick == 33) {
            text += std::string(1, '\0');
        } else {
            text += "w" + std::to_string(gen() % 1000) + "(i, j)\n";
        }
    }
    return text;
}
