/*
 * Tests the test support against the built probe program: argv[0] is preserved through
 * run_program, exec wrappers work, the parent-death signal works, and, in a private mount
 * namespace and chroot, a dropped-privilege run succeeds.
 */
#include "testsupport.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// TESTSUPPORT_PROBE is the built probe's path, supplied by the build.
const std::string probe = TESTSUPPORT_PROBE;

TEST(RunProgram, RunsABuiltProgramKeepingItsArgv0) {
    testsupport::ProgramResult r = testsupport::run_program({probe, "echo", "a b", "c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, probe + " a b c\n");
}

TEST(RunProgram, WrapperLetsAProgramStartABuiltProgram) {
    std::string dir = testsupport::make_temp_dir("wrapper");
    // The name contains a quote and a space so that the wrapper script's quoting is exercised.
    std::string wrapper = dir + "/it's here";
    ASSERT_TRUE(testsupport::write_exec_wrapper(wrapper, probe));
    testsupport::ProgramResult r = testsupport::run_program({probe, "exec", wrapper, "echo", "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The wrapper's path comes back as argv[0], through "$0" and -0, or through the symbolic
    // link's name.
    EXPECT_EQ(r.out, wrapper + " x\n");
    testsupport::remove_tree(dir);
}

TEST(RunProgram, ChildIsKilledWhenItsParentEnds) {
    // The grandchild holds the stdout pipe, so a survivor would keep pump reading until it printed
    // "survived". Empty output means it was killed.
    testsupport::ProgramResult r = testsupport::run_program({probe, "orphan"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

// What the end-to-end tests do: a private mount namespace, a device root of its own with
// the host's /usr inside, and there a program that starts another which drops to the
// system user keeping the capability to read the kernel log.
TEST(RunProgram, DropsPrivilegesInAPrivateRoot) {
    if (const char* why = testsupport::mount_namespace_skip_reason()) {
        GTEST_SKIP() << why;
    }
    std::string root = testsupport::make_temp_dir("devroot");
    std::string probe_dir = probe.substr(0, probe.rfind('/'));
    // For example, probe "/b/out/probe" gives probe_dir "/b/out" and inner "/probe/probe", its
    // path inside the root.
    std::string inner = "/probe" + probe.substr(probe.rfind('/'));
    // The namespace and the chroot stay in this child, so the test process keeps the host's root.
    testsupport::ProgramResult r = testsupport::run_in_child([&] {
        bool ok = testsupport::enter_private_mount_namespace() &&
                  mount("none", root.c_str(), "tmpfs", 0, "mode=0755") == 0;
        for (const char* dir : {"/usr", "/proc", "/probe", "/system", "/system/bin"}) {
            ok = ok && mkdir((root + dir).c_str(), 0755) == 0;
        }
        // A sanitized program reads its own /proc entries as it ends.
        for (const char* dir : {"/usr", "/proc"}) {
            ok = ok && mount(dir, (root + dir).c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
        }
        ok = ok &&
             mount(probe_dir.c_str(), (root + "/probe").c_str(), nullptr, MS_BIND, nullptr) == 0;
        // The relative links lead into the bind-mounted /usr, so /bin/sh and the shared libraries
        // resolve inside the root.
        for (const char* link : {"bin", "lib", "lib64"}) {
            std::string target = std::string("usr/") + link;
            ok = ok && symlink(target.c_str(), (root + "/" + link).c_str()) == 0;
        }
        ok = ok && chroot(root.c_str()) == 0 && chdir("/") == 0 &&
             testsupport::write_exec_wrapper("/system/bin/child", inner);
        if (!ok) {
            perror("device root");
            return 1;
        }
        testsupport::ProgramResult child =
            testsupport::run_program({inner, "exec", "/system/bin/child", "drop"});
        printf("%d %s%s", child.status, child.out.c_str(), child.err.c_str());
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.out;
    // The leading 0 is the inner run's wait status, followed by the probe's line from drop.
    EXPECT_EQ(r.out, "0 uid=1000 gid=1000 syslog=ok\n");
    testsupport::remove_tree(root);
}

}  // namespace
