/* The kernel's round trip alone: sends a list of SCSI commands with SG_IO, in order, and nothing
 * else: the bound under the cost of any program that sends the same commands.
 *   sgloop LIST
 * Each line of LIST is "DEVICE LENGTH CDB...": an sg node, the number of bytes to read, and the
 * CDB in hexadecimal bytes. Every device is opened first, as the utility opens its nodes at start.
 * Exit status 0 when every command completed with GOOD status, 1 otherwise, 2 for a bad list. */
#include <fcntl.h>
#include <scsi/sg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

enum { kMaxCommands = 65536, kMaxDevices = 4096, kMaxCdb = 16 };

static struct { int fd; unsigned length; unsigned char cdb[kMaxCdb]; unsigned char cdb_length; } commands[kMaxCommands];
static struct { char name[64]; int fd; } devices[kMaxDevices];
static unsigned char data[65536];

static int device_fd(const char* name, int* count) {
  for (int i = 0; i < *count; ++i) {
    if (strcmp(devices[i].name, name) == 0) return devices[i].fd;
  }
  if (*count == kMaxDevices) return -1;
  snprintf(devices[*count].name, sizeof devices[*count].name, "%s", name);
  devices[*count].fd = open(name, O_RDWR | O_NONBLOCK);
  return devices[(*count)++].fd;
}

int main(int argc, char** argv) {
  if (argc != 2) { fprintf(stderr, "usage: sgloop LIST\n"); return 2; }
  FILE* list = fopen(argv[1], "r");
  if (list == NULL) { perror(argv[1]); return 2; }
  char line[512];
  int n = 0, device_count = 0;
  while (n < kMaxCommands && fgets(line, sizeof line, list) != NULL) {
    char* save = NULL;
    const char* name = strtok_r(line, " \n", &save);
    const char* length = strtok_r(NULL, " \n", &save);
    if (name == NULL || length == NULL) continue;
    commands[n].fd = device_fd(name, &device_count);
    if (commands[n].fd < 0) { perror(name); return 2; }
    commands[n].length = (unsigned)strtoul(length, NULL, 10);
    if (commands[n].length > sizeof data) return 2;
    for (const char* byte; (byte = strtok_r(NULL, " \n", &save)) != NULL && commands[n].cdb_length < kMaxCdb;) {
      commands[n].cdb[commands[n].cdb_length++] = (unsigned char)strtoul(byte, NULL, 16);
    }
    ++n;
  }
  fclose(list);
  int failures = 0;
  for (int i = 0; i < n; ++i) {
    unsigned char sense[32];
    struct sg_io_hdr io;
    memset(&io, 0, sizeof io);
    io.interface_id = 'S';
    io.dxfer_direction = commands[i].length > 0 ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
    io.cmd_len = commands[i].cdb_length;
    io.cmdp = commands[i].cdb;
    io.dxfer_len = commands[i].length;
    io.dxferp = data;
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    io.timeout = 360000;
    if (ioctl(commands[i].fd, SG_IO, &io) != 0 || io.status != 0 || io.host_status != 0 || io.driver_status != 0) {
      ++failures;
    }
  }
  for (int i = 0; i < device_count; ++i) close(devices[i].fd);
  printf("%d commands, %d failed\n", n, failures);
  return failures == 0 ? 0 : 1;
}
