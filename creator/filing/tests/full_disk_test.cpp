// An output folder or a Temp folder on a disk of its own that is full: the
// job whose PDF, or whose conversion, does not fit waits, told once, and is
// converted again only once room may have come back.
#include <sys/mount.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "creator/filing/tests/filing_fixture.h"
#include "platform/files/folder.h"
#include "shared/common/regi.h"
#include "shared/printers/printers.h"

namespace creator_test {
namespace {

namespace fs = std::filesystem;
namespace files = platform::files;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A small disk mounted as the output folder (needs the right to mount; the
// test is skipped without it).
class SmallDisk {
public:
    // `options` adds to the disk's size (a mode for its top folder, say).
    explicit SmallDisk(const fs::path& where, const std::string& options = "") : where_(where) {
        fs::create_directories(where_);
        const std::string all = "size=512k" + (options.empty() ? "" : "," + options);
        mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, all.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Fills the disk to the last byte with one file; its removal frees it.
    void fill() {
        std::ofstream f(where_ / "filler", std::ios::binary);
        const std::string block(kPage, 'f');
        while (f.write(block.data(), static_cast<long>(block.size()))) {
        }
    }
    void free() { fs::remove(where_ / "filler"); }
    // Frees `pages` pages of the filler (the disk's unit).
    void free_pages(uint64_t pages) {
        fs::resize_file(where_ / "filler", fs::file_size(where_ / "filler") - pages * kPage);
    }
    static constexpr uint64_t kPage = 4096;

private:
    fs::path where_;
    bool mounted_ = false;
};

class FullDiskTest : public FilingTest {
protected:
    const std::string folder = kOut + "clerk\\P\\";
};

// The output folder on a disk of its own, full: the converted PDF does not
// fit (it is copied there, another file system than the temporary
// folder's), nothing half-written is left, and the job waits, told once
// with a warning in the event log, however often the clock moves and the
// passes come. It is converted again only once room may have come back:
// more is free there than just after and as much as its PDF takes, or it is
// to be filed elsewhere now, or the job changed.
TEST_F(FullDiskTest, AJobWhosePdfDidNotFitIsToldOnceAndConvertedAgainOnlyWhenRoomMayHaveComeBack) {
    struct Case {
        const char* name;
        // What happens after the job was kept, given its PDF's size.
        std::function<void(SmallDisk&, uint32_t id, uint64_t needed)> meanwhile;
        size_t conversions;  // of the job, in all
        size_t told;         // how often its cause was told
        bool pdf_filed;      // its PDF lies under its final name
        bool left;           // it left the queue
        size_t ini_told = 0;  // how often its information file was told not to fit
    } cases[] = {
        {"nothing comes free", [](SmallDisk&, uint32_t, uint64_t) {}, 1, 1, false, false},
        {"one page less than its PDF takes comes free",
         [](SmallDisk& disk, uint32_t, uint64_t needed) {
             disk.free_pages((needed + SmallDisk::kPage - 1) / SmallDisk::kPage - 1);
         },
         1, 1, false, false},
        // The PDF fits; its information file does not yet: told once too.
        {"as much as its PDF takes comes free",
         [](SmallDisk& disk, uint32_t, uint64_t needed) {
             disk.free_pages((needed + SmallDisk::kPage - 1) / SmallDisk::kPage);
         },
         2, 1, true, false, 1},
        {"everything comes free", [](SmallDisk& disk, uint32_t, uint64_t) { disk.free(); }, 2, 1, true, true},
        {"the job is restarted",
         [](SmallDisk&, uint32_t id, uint64_t) {
             CPrinterJobs jobs("P");
             ASSERT_TRUE(jobs.ControlRestart(id));
         },
         2, 2, false, false},
        {"the output folder is another with room",
         [this](SmallDisk&, uint32_t, uint64_t) {
             set("pdfpath", "C:\\elsewhere\\");
             load_window();
         },
         2, 1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set("pdfpath", kOut);
        SmallDisk disk(host(folder));
        if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small disk here";
        disk.fill();
        const uint32_t id = submit_job("clerk", "Large");
        const std::string job = "job " + std::to_string(id);
        load_window();
        for (int n = 0; n < 2; ++n) {
            pass();
            fake_clock.step(60 * 1000);  // the names a run would choose change
        }
        ASSERT_EQ(conversions_of(id), 1u) << debug_log();
        ASSERT_THAT(queued("P"), ElementsAre(id));
        EXPECT_THAT(files_in(folder), ElementsAre("filler"));
        sp::JobMark mark;
        ASSERT_TRUE(CPrinterJobs("P").JobMark(id, mark));
        ASSERT_TRUE(mark.no_room);
        const uint64_t needed = mark.no_room->needed;
        ASSERT_GT(needed, SmallDisk::kPage) << "a PDF of more than one page of the disk";

        c.meanwhile(disk, id, needed);
        if (HasFatalFailure()) return;
        for (int n = 0; n < 2; ++n) {
            pass();
            fake_clock.step(60 * 1000);
        }
        const std::string told = job + " kept in the queue: the folder " + folder + " has no room for its PDF of " +
                                 std::to_string(needed) + " bytes (the disk is full)";
        EXPECT_EQ(conversions_of(id), c.conversions) << debug_log();
        EXPECT_EQ(count_of(debug_log(), told), c.told) << debug_log();
        EXPECT_EQ(count_lines(debug_log(), job + " kept in the queue: its information file ",
                              "cannot be written: the disk is full"),
                  c.ini_told)
            << debug_log();
        EXPECT_EQ(warnings_for(id).size(), c.told + c.ini_told);
        EXPECT_EQ(count_of(debug_log(), job + " not filed"), 0u);
        const auto pdfs = [&](const std::string& in) {
            const auto names = files_in(in);
            return std::count_if(names.begin(), names.end(), [&](const std::string& n) {
                return n.starts_with(std::to_string(id) + "_") && n.ends_with(".pdf");
            });
        };
        EXPECT_EQ(pdfs(folder) + pdfs("C:\\elsewhere\\clerk\\P\\"), c.pdf_filed ? 1 : 0);
        EXPECT_EQ(queued("P").empty(), c.left);
        EXPECT_THAT(files_in(regi::get_temp_folder()), IsEmpty());
        if (!c.left) {
            CPrinterJobs jobs("P");
            ASSERT_TRUE(jobs.ControlCancel(id));
        }
    }
}

// The Temp folder on a disk of its own that is full: the conversion does
// not fit, and the job waits as for a full output folder, told once with a
// warning in the event log, instead of being converted at every pass. It
// needs at least its spool file's size there (the engine writes the file's
// parts there before it draws), and is converted again once more is free
// there than just after and at least that much, or once the job changed.
TEST_F(FullDiskTest, AJobWhoseConversionDidNotFitTheTempFolderWaitsForRoomThere) {
    const std::string temps = regi::get_temp_folder();
    struct Case {
        const char* name;
        std::function<void(SmallDisk&, uint32_t id, uint64_t needed)> meanwhile;
        size_t conversions;  // of the job, in all
        size_t told;         // how often its cause was told
        bool left;           // it left the queue, filed
    } cases[] = {
        {"nothing comes free", [](SmallDisk&, uint32_t, uint64_t) {}, 1, 1, false},
        {"one page less than its spool file takes comes free",
         [](SmallDisk& disk, uint32_t, uint64_t needed) {
             disk.free_pages((needed + SmallDisk::kPage - 1) / SmallDisk::kPage - 1);
         },
         1, 1, false},
        {"everything comes free", [](SmallDisk& disk, uint32_t, uint64_t) { disk.free(); }, 2, 1, true},
        {"the job is restarted",
         [](SmallDisk&, uint32_t id, uint64_t) {
             CPrinterJobs jobs("P");
             ASSERT_TRUE(jobs.ControlRestart(id));
         },
         2, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The account's own Temp folder, closed to others, as creator takes
        // no other.
        SmallDisk disk(host(temps), "mode=0700");
        if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small disk here";
        disk.fill();
        const uint32_t id = submit_job("clerk", "Large");
        const std::string job = "job " + std::to_string(id);
        load_window();
        for (int n = 0; n < 2; ++n) {
            pass();
            fake_clock.step(60 * 1000);
        }
        ASSERT_EQ(conversions_of(id), 1u) << debug_log();
        ASSERT_THAT(queued("P"), ElementsAre(id));
        sp::JobMark mark;
        ASSERT_TRUE(CPrinterJobs("P").JobMark(id, mark));
        ASSERT_TRUE(mark.no_room);
        const uint64_t needed = mark.no_room->needed;
        ASSERT_EQ(needed, static_cast<uint64_t>(fs::file_size(host(CPrinterJobs::SpoolFile("P", id)))));
        ASSERT_GT(needed, SmallDisk::kPage) << "a spool file of more than one page of the disk";

        c.meanwhile(disk, id, needed);
        if (HasFatalFailure()) return;
        for (int n = 0; n < 2; ++n) {
            pass();
            fake_clock.step(60 * 1000);
        }
        const std::string told = job + " kept in the queue: the folder " + temps +
                                 " has no room to convert it (the disk is full; its spool file of " +
                                 std::to_string(needed) + " bytes alone is written there)";
        EXPECT_EQ(conversions_of(id), c.conversions) << debug_log();
        EXPECT_EQ(count_of(debug_log(), told), c.told) << debug_log();
        EXPECT_EQ(count_of(debug_log(), job + " not converted"), 0u) << debug_log();
        EXPECT_EQ(warnings_for(id).size(), c.told);
        EXPECT_EQ(queued("P").empty(), c.left);
        const auto filed = files_in(folder);
        EXPECT_EQ(std::count_if(filed.begin(), filed.end(),
                                [&](const std::string& n) { return n.starts_with(std::to_string(id) + "_"); }),
                  c.left ? 2 : 0);
        // Nothing of the job's conversions is left there.
        const auto left = files_in(temps);
        EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](const std::string& n) { return n == "filler"; }))
            << ::testing::PrintToString(left);
        if (!c.left) {
            CPrinterJobs jobs("P");
            ASSERT_TRUE(jobs.ControlCancel(id));
        }
    }
}

// The rule of room come back, at its edges: free space just as it was just
// after the job did not fit keeps the job, one byte more brings it back
// when that is at least as much as the job needs; one byte less than it
// needs keeps it. (The disk of the job's folder has room; the job's mark
// says what was free there then.)
TEST_F(FullDiskTest, RoomComesBackOnlyWithMoreFreeThanJustAfterAndAsMuchAsTheJobNeeds) {
    struct Case {
        const char* name;
        int64_t then_free;  // what was free just after, from what is free now
        int64_t needed;     // what the job needs, from what is free now
        bool converted;
    } cases[] = {
        {"as much free as just after", 0, 0, false},
        {"one byte more than just after, just as much as it needs", -1, 0, true},
        {"one byte more than just after, one byte less than it needs", -1, 1, false},
    };
    SmallDisk disk(host(folder));
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small disk here";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t id = submit_job("clerk", "Waiting");
        load_window();
        const auto opened = files::Folder::open(folder);
        ASSERT_TRUE(opened);
        const auto now = opened->room();
        ASSERT_TRUE(now);
        const sp::JobMark::NoRoom then{now->device, now->free + c.then_free, now->free + c.needed};
        ASSERT_TRUE(CPrinterJobs("P").MarkNoRoom(id, &then));
        pass();
        EXPECT_EQ(conversions_of(id), c.converted ? 1u : 0u) << debug_log();
        EXPECT_EQ(queued("P").empty(), c.converted);
        if (!c.converted) {
            CPrinterJobs jobs("P");
            ASSERT_TRUE(jobs.ControlCancel(id));
        }
    }
}

}  // namespace
}  // namespace creator_test
