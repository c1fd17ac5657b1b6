# shellcheck shell=sh
# Guest job: loads scsi_debug and writes what the targets report on their own, through sysfs and
# sg3-utils, for the host to compare the utility's output with. Used by every other job.
out=$1
. /vm/guest-lib.sh
load_scsi_debug
report_targets "$out"
