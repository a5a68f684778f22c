/*
 * Switches the process from root to the system user while keeping CAP_SYSLOG. The steps run in a
 * fixed order: keep capabilities across the change of user, set the supplementary groups and the
 * group while still root, then set the user, and only then cut the capability sets down. The first
 * step that fails is logged and ends the drop with -1.
 */
#include "privilege_drop.h"

#include <errno.h>
#include <grp.h>
#include <linux/capability.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform_log.h"

namespace {

// log, sdcard_r, sdcard_rw, mount, inet, net_bw_stats
const gid_t kGroups[] = {1007, 1028, 1015, 1009, 3003, 3006};
constexpr gid_t kSystemGid = 1000;
constexpr uid_t kSystemUid = 1000;

// errno is read here, so this must be called right after the failing step; the format takes it as
// its one %s.
int fail(const char* format) {
    handset_log_print(HANDSET_LOG_ERROR, "tracegrab", format, strerror(errno));
    return -1;
}

// Only the kernel log stays readable: CAP_SYSLOG effective and permitted, nothing else.
int keep_only_syslog_capability() {
    // Version 3 spreads the capability bits over two data words; pid 0 names this process.
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[2] = {};
    data[CAP_TO_INDEX(CAP_SYSLOG)].effective = CAP_TO_MASK(CAP_SYSLOG);
    data[CAP_TO_INDEX(CAP_SYSLOG)].permitted = CAP_TO_MASK(CAP_SYSLOG);
    return static_cast<int>(syscall(SYS_capset, &header, data));
}

}  // namespace

int drop_privileges() {
    // Without this, setuid would clear the permitted set and the capset below could not keep
    // CAP_SYSLOG.
    if (prctl(PR_SET_KEEPCAPS, 1) < 0) {
        return fail("prctl(PR_SET_KEEPCAPS) failed: %s\n");
    }
    if (setgroups(sizeof(kGroups) / sizeof(kGroups[0]), kGroups) != 0) {
        return fail("Unable to setgroups, aborting: %s\n");
    }
    // Groups are set before the user, because giving up root takes away the right to change them.
    if (setgid(kSystemGid) != 0) {
        return fail("Unable to setgid, aborting: %s\n");
    }
    if (setuid(kSystemUid) != 0) {
        return fail("Unable to setuid, aborting: %s\n");
    }
    if (keep_only_syslog_capability() < 0) {
        return fail("capset failed: %s\n");
    }
    return 0;
}
