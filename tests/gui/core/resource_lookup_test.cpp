#include "gui_test_util.h"
#include "resource_lookup.h"
#include "startup.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A program folder with its resources/ folder and an install's share folder beside it.
class ResourceTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        exe_dir_ = root_.filePath("prefix/bin");
        QDir().mkpath(exe_dir_ + "/resources/rnl_gui_template");
        QDir().mkpath(root_.filePath("prefix/share/KVT-GUI"));
        lookup_ = kvt::ResourceLookup::for_executable_dir(exe_dir_);
    }

    void put(const QString& relative) { kvt::test::write_file(root_.filePath(relative), "x"); }

    QTemporaryDir root_;
    QString exe_dir_;
    kvt::ResourceLookup lookup_;
};

TEST_F(ResourceTree, FirstFolderHoldingTheFileWins)
{
    put("prefix/share/KVT-GUI/Li-ion.csv");
    EXPECT_EQ(
        lookup_.get_resource_path("Li-ion.csv"), root_.filePath("prefix/share/KVT-GUI/Li-ion.csv"));
    put("prefix/bin/resources/Li-ion.csv");
    EXPECT_EQ(lookup_.get_resource_path("Li-ion.csv"), exe_dir_ + "/resources/Li-ion.csv");
    put("prefix/bin/Li-ion.csv");
    EXPECT_EQ(lookup_.get_resource_path("Li-ion.csv"), exe_dir_ + "/Li-ion.csv");
}

TEST_F(ResourceTree, NamesWithAFolderPartAndMissingFiles)
{
    put("prefix/bin/resources/rnl_gui_template/mainwindow_en.qm");
    EXPECT_EQ(lookup_.get_resource_path("rnl_gui_template/mainwindow_en.qm"),
        exe_dir_ + "/resources/rnl_gui_template/mainwindow_en.qm");
    EXPECT_FALSE(lookup_.get_resource_path("nothing.qm").has_value());
}

TEST_F(ResourceTree, EmbeddedCopiesServeLast)
{
    kvt::register_embedded_data_files();
    kvt::ResourceLookup embedded_only;
    embedded_only.folders = lookup_.folders;
    EXPECT_EQ(embedded_only.get_resource_path("Li-ion.csv"), QString(":/resources/Li-ion.csv"));
    put("prefix/bin/Li-ion.csv");
    EXPECT_EQ(embedded_only.get_resource_path("Li-ion.csv"), exe_dir_ + "/Li-ion.csv");
    embedded_only.use_embedded = false;
    EXPECT_FALSE(embedded_only.get_resource_path("icon.ico").has_value());
}

TEST(ProgramFolder, IsTheExecutablesFolderHoweverTheProgramWasStarted)
{
    auto on_path = [](const QString& name) {
        return name == "KVT-GUI" ? QString("/opt/kvt/bin/KVT-GUI") : QString();
    };

    struct Case
    {
        const char* name;
        kvt::ProgramLocation where;
        QString expect;
    };

    const std::vector<Case> cases {
        { "system tells", { "/usr/local/bin/KVT-GUI", "KVT-GUI", "/home/u", on_path },
            "/usr/local/bin" },
        { "relative path", { "", "./build/KVT-GUI", "/home/u", on_path }, "/home/u/build" },
        { "absolute path", { "", "/srv/kvt/KVT-GUI", "/home/u", on_path }, "/srv/kvt" },
        { "bare name on PATH", { "", "KVT-GUI", "/home/u", on_path }, "/opt/kvt/bin" },
        { "bare name unknown", { "", "other", "/home/u", on_path }, "/home/u" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kvt::program_folder(c.where), c.expect);
    }
}

} // namespace
