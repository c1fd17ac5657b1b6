/* The messages between the relay driver (relay_driver.c) and the relay host (relay_pipe.cc), one
 * request and its reply per connection to the named pipe. Little-endian 32-bit words, both ends
 * being x86-64 programs of the same machine. A test fixture: never shipped. */
#ifndef TARVIK_RELAY_PROTOCOL_H
#define TARVIK_RELAY_PROTOCOL_H

#define RELAY_PIPE_NT_NAME L"\\Device\\NamedPipe\\tarvik-relay"
#define RELAY_PIPE_NAME "\\\\.\\pipe\\tarvik-relay"

enum relay_kind { RELAY_OPEN = 1, RELAY_CLOSE = 2, RELAY_IOCTL = 3 };

/* Request: this header, then `length` bytes: the device name for RELAY_OPEN, the input buffer
 * (in_size bytes) for RELAY_IOCTL. */
struct relay_request {
  unsigned int kind;
  unsigned int handle;   /* the host's handle number, from the reply to RELAY_OPEN */
  unsigned int code;     /* I/O-control code */
  unsigned int process;  /* the id of the process that made the request */
  unsigned int in_size;
  unsigned int out_size;
  unsigned int length;
};

/* Reply: this header, then `length` bytes of output (at most the request's out_size). */
struct relay_reply {
  unsigned int ok;       /* 0: the open or the I/O-control call fails */
  unsigned int handle;   /* RELAY_OPEN: the handle number */
  unsigned int returned; /* RELAY_IOCTL: the bytes returned */
  unsigned int length;
};

#define RELAY_MAX_DATA 0x20000u

/* The relay driver's control device, always there: its one I/O-control call (METHOD_BUFFERED)
 * takes a 32-bit mask of the device names to link, bit i for the i-th of RELAY_DEVICE_NAMES. */
#define RELAY_CONTROL_NAME "\\\\.\\TarvikRelayControl"
#define RELAY_PRESENT_CODE 0x80002000u
#define RELAY_DEVICE_COUNT 17

#endif
