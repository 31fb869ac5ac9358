// Stands in for the previewer in tests: writes what it was handed into preview-seen.txt beside
// itself (its argument text, then the hand-off file's bytes) and ends.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::absolute(fs::path(argv[0])).parent_path();
    std::string arguments;
    for (int i = 1; i < argc; ++i) arguments += (i > 1 ? " " : "") + std::string(argv[i]);
    std::string handOff;
    const auto comma = arguments.find(',');
    if (comma != std::string::npos) {
        std::ifstream in(folder / arguments.substr(comma + 1), std::ios::binary);
        handOff.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::ofstream out(folder / "preview-seen.txt", std::ios::binary | std::ios::app);
    out << arguments << '\n' << handOff << "--\n";
    return 0;
}
