// What the benchmarks that send an image to the emulated tester's bootloader share: the image's
// size and its wire time on a real line, and a main on a QCoreApplication. The tester itself
// comes from the tests' support code (emulated_bootloader.h). Header only.
#pragma once

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace kvt::bench {

constexpr int kImageBytes = 300 * 1024;
constexpr int kBlocks = kImageBytes / 1024;
/// 10 bits a byte on a 115200-baud line: one data block and its ACK.
constexpr double kWireSecondsPerBlock = (1029.0 + 1.0) * 10.0 / 115200.0;

/// Runs the registered benchmarks with a core application for the port's and the download's
/// threads.
inline int run_benchmarks(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace kvt::bench
