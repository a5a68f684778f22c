// The drop from root to the system user that keeps only the right to read the kernel log.
#pragma once

// Returns 0, or -1 after one error line in the platform log naming the failed step.
int drop_privileges();
