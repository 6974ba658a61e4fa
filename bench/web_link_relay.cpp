// The benchmarks' emulated link (link_relay.h) as a program of its own, for web_bench.mjs: the
// browser and curl both reach the server through it.
//
//   web_link_relay <server port> <one-way delay ms> <down Mbit/s> <up Mbit/s>
//
// Prints the relay's port on a line, then runs until its standard input closes.
#include "link_relay.h"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: web_link_relay <server port> <one-way delay ms> <down Mbit/s> <up Mbit/s>\n";
        return 2;
    }
    bench::LinkRelay::Settings settings;
    settings.delay = std::chrono::milliseconds(std::stoi(argv[2]));
    settings.downMbit = std::stod(argv[3]);
    settings.upMbit = std::stod(argv[4]);
    bench::LinkRelay relay(static_cast<std::uint16_t>(std::stoi(argv[1])), settings);
    std::cout << relay.port() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    std::cout << "up " << relay.bytesUp() << " down " << relay.bytesDown() << std::endl;
    return 0;
}
