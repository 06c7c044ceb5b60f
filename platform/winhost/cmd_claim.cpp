// winhost claim [--step STEP] PRINTER JOBID [NOTE]: claims a queued job for
// this process (as a program that works on the job does, at the step given:
// preparing, converting or filing), prints "claimed" and waits to be ended;
// the claim is free again once it has ended.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/spooler/spooler.h"
#include "platform/winhost/winhost.h"

namespace {

namespace sp = platform::spooler;

const char kUsage[] =
    "claim [--step preparing|converting|filing] PRINTER JOBID [NOTE]   claim a queued job and hold the claim "
    "until ended";

int claim_command(const std::vector<std::string>& given) {
    std::vector<std::string> args = given;
    sp::JobStep step = sp::JobStep::preparing;
    if (args.size() >= 2 && args[0] == "--step") {
        if (args[1] == "converting")
            step = sp::JobStep::converting;
        else if (args[1] == "filing")
            step = sp::JobStep::filing;
        else if (args[1] != "preparing")
            args.clear();  // usage
        if (!args.empty()) args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() < 2 || args.size() > 3) {
        std::fprintf(stderr, "usage: winhost %s\n", kUsage);
        return 2;
    }
    char* end = nullptr;
    const unsigned long id = std::strtoul(args[1].c_str(), &end, 10);
    if (args[1].empty() || *end != '\0' || id == 0 || id > 0x7FFFFFFFul) {
        std::fprintf(stderr, "usage: winhost %s\n", kUsage);
        return 2;
    }
    sp::PrinterHandle h = 0;
    if (!sp::OpenPrinter(args[0], &h)) {
        std::fprintf(stderr, "winhost claim: %s: error %u\n", args[0].c_str(), sp::GetLastError());
        return 1;
    }
    sp::JobClaim claim;
    if (!sp::ClaimJob(h, static_cast<uint32_t>(id), args.size() == 3 ? args[2] : "", &claim, step)) {
        if (claim.holder != 0)
            std::fprintf(stderr, "winhost claim: job %lu is claimed by process %u\n", id, claim.holder);
        else
            std::fprintf(stderr, "winhost claim: job %lu: error %u\n", id, sp::GetLastError());
        return 1;
    }
    std::printf("claimed\n");
    std::fflush(stdout);
    for (;;) ::pause();
}

}  // namespace

WINHOST_COMMAND("claim", kUsage, claim_command);
