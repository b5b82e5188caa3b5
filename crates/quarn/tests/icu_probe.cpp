// Linked exactly as the product binary is (its runtime, ICU without the data archive), to show
// that the character properties quarn asks ICU for still answer: for each argument, one line of
// its debug quoting, its trimmed form, its lower-case form (both debug-quoted), and for each
// character whether it is alphanumeric ("1" or "0").
#include <iostream>
#include <string>

#include "base/text.hpp"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg(argv[i]);
        std::string alnum;
        for (size_t at = 0; at < arg.size();)
            alnum += quarn::is_alphanumeric(quarn::next_char(arg, at)) ? '1' : '0';
        std::cout << quarn::debug_quote(arg) << ' ' << quarn::debug_quote(quarn::trim(arg)) << ' '
                  << quarn::debug_quote(quarn::to_lowercase(arg)) << ' ' << alnum << '\n';
    }
    return 0;
}
