/* The relay driver: a TEST FIXTURE for Wine, never shipped and no model of a real adapter driver.
 *
 * Loaded by Wine's driver host as a kernel service, it presents the device names that tarvik.exe
 * opens (\\.\scsi0: ... \\.\scsi15: for generation 4, \\.\OrmDevice0 for generation 5) and relays
 * every open, close and DeviceIoControl over a named pipe to the relay host (tarvik-relay-host.exe),
 * where the project's own driver models and simulated drives answer. It carries the caller's
 * process id along, so that the host reads and writes the records and data buffers that a
 * generation-5 request points to in the caller's memory.
 *
 * Wine does not let a driver refuse an open (the open has succeeded before the driver hears of
 * it), so the host names the devices its rig has through the control device
 * \\.\TarvikRelayControl, and only those names are linked; without a host, none is.
 *
 * Wine loads a .sys image as a driver only when it imports nothing but ntoskrnl.exe: hence C,
 * no run-time library, and everything else in the host. */
#include <ntddk.h>

#include "relay_protocol.h"

#define DEVICE_COUNT RELAY_DEVICE_COUNT
#define POOL_TAG 0x796c6552 /* "Rely" */

static const WCHAR *const kDeviceNames[DEVICE_COUNT] = {
    L"\\Device\\TarvikRelay0",  L"\\Device\\TarvikRelay1",  L"\\Device\\TarvikRelay2",
    L"\\Device\\TarvikRelay3",  L"\\Device\\TarvikRelay4",  L"\\Device\\TarvikRelay5",
    L"\\Device\\TarvikRelay6",  L"\\Device\\TarvikRelay7",  L"\\Device\\TarvikRelay8",
    L"\\Device\\TarvikRelay9",  L"\\Device\\TarvikRelay10", L"\\Device\\TarvikRelay11",
    L"\\Device\\TarvikRelay12", L"\\Device\\TarvikRelay13", L"\\Device\\TarvikRelay14",
    L"\\Device\\TarvikRelay15", L"\\Device\\TarvikRelayOrm"};
/* The colon belongs to the generation-4 link's name. */
static const WCHAR *const kLinkNames[DEVICE_COUNT] = {
    L"\\DosDevices\\scsi0:",  L"\\DosDevices\\scsi1:",  L"\\DosDevices\\scsi2:",
    L"\\DosDevices\\scsi3:",  L"\\DosDevices\\scsi4:",  L"\\DosDevices\\scsi5:",
    L"\\DosDevices\\scsi6:",  L"\\DosDevices\\scsi7:",  L"\\DosDevices\\scsi8:",
    L"\\DosDevices\\scsi9:",  L"\\DosDevices\\scsi10:", L"\\DosDevices\\scsi11:",
    L"\\DosDevices\\scsi12:", L"\\DosDevices\\scsi13:", L"\\DosDevices\\scsi14:",
    L"\\DosDevices\\scsi15:", L"\\DosDevices\\OrmDevice0"};
/* The names the program opens, as the host's devices are registered. */
static const char *const kWin32Names[DEVICE_COUNT] = {
    "\\\\.\\scsi0:",  "\\\\.\\scsi1:",  "\\\\.\\scsi2:",  "\\\\.\\scsi3:",  "\\\\.\\scsi4:",
    "\\\\.\\scsi5:",  "\\\\.\\scsi6:",  "\\\\.\\scsi7:",  "\\\\.\\scsi8:",  "\\\\.\\scsi9:",
    "\\\\.\\scsi10:", "\\\\.\\scsi11:", "\\\\.\\scsi12:", "\\\\.\\scsi13:", "\\\\.\\scsi14:",
    "\\\\.\\scsi15:", "\\\\.\\OrmDevice0"};

static PDEVICE_OBJECT Devices[DEVICE_COUNT];
static BOOLEAN Linked[DEVICE_COUNT];
static PDEVICE_OBJECT Control;
#define CONTROL_INDEX 0xFFFFFFFFu
#define CONTROL_DEVICE_NAME L"\\Device\\TarvikRelayControl"
#define CONTROL_LINK_NAME L"\\DosDevices\\TarvikRelayControl"

static NTSTATUS link_device(ULONG i, BOOLEAN present) {
  UNICODE_STRING name, link;
  NTSTATUS status = STATUS_SUCCESS;
  if (Linked[i] == present) return status;
  RtlInitUnicodeString(&name, kDeviceNames[i]);
  RtlInitUnicodeString(&link, kLinkNames[i]);
  status = present ? IoCreateSymbolicLink(&link, &name) : IoDeleteSymbolicLink(&link);
  if (NT_SUCCESS(status)) Linked[i] = present;
  return status;
}

static ULONG text_length(const char *text) {
  ULONG n = 0;
  while (text[n] != 0) ++n;
  return n;
}

static NTSTATUS transfer(HANDLE pipe, void *buffer, ULONG size, BOOLEAN write) {
  ULONG done = 0;
  while (done < size) {
    IO_STATUS_BLOCK io;
    NTSTATUS status = write ? ZwWriteFile(pipe, NULL, NULL, NULL, &io, (char *)buffer + done, size - done, NULL, NULL)
                            : ZwReadFile(pipe, NULL, NULL, NULL, &io, (char *)buffer + done, size - done, NULL, NULL);
    if (!NT_SUCCESS(status)) return status;
    if (io.Information == 0) return STATUS_PIPE_BROKEN;
    done += (ULONG)io.Information;
  }
  return STATUS_SUCCESS;
}

/* One request to the host and its reply. The reply's data go to `out` (at most out_capacity
 * bytes). Fails when no host listens. */
static NTSTATUS exchange(struct relay_request *request, const void *data, struct relay_reply *reply,
                         void *out, ULONG out_capacity) {
  UNICODE_STRING name;
  OBJECT_ATTRIBUTES attributes;
  IO_STATUS_BLOCK io;
  HANDLE pipe = NULL;
  NTSTATUS status;
  int tries;
  RtlInitUnicodeString(&name, RELAY_PIPE_NT_NAME);
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
  for (tries = 0;; ++tries) {
    status = ZwCreateFile(&pipe, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, &attributes, &io, NULL, 0, 0,
                          FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, NULL, 0);
    /* A host between two connections: try again for a while. */
    if ((status != STATUS_PIPE_NOT_AVAILABLE && status != STATUS_PIPE_BUSY) || tries == 1000) break;
    {
      LARGE_INTEGER delay;
      delay.QuadPart = -10000; /* 1 ms */
      KeDelayExecutionThread(KernelMode, FALSE, &delay);
    }
  }
  if (!NT_SUCCESS(status)) return status;
  status = transfer(pipe, request, sizeof *request, TRUE);
  if (NT_SUCCESS(status) && request->length != 0) status = transfer(pipe, (void *)data, request->length, TRUE);
  if (NT_SUCCESS(status)) status = transfer(pipe, reply, sizeof *reply, FALSE);
  if (NT_SUCCESS(status) && reply->length > out_capacity) status = STATUS_BUFFER_OVERFLOW;
  if (NT_SUCCESS(status) && reply->length != 0) status = transfer(pipe, out, reply->length, FALSE);
  ZwClose(pipe);
  return status;
}

static ULONG device_index(PDEVICE_OBJECT device) { return *(ULONG *)device->DeviceExtension; }

static NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

static NTSTATUS WINAPI dispatch_create(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (device_index(device) == CONTROL_INDEX) return complete(irp, STATUS_SUCCESS, 0);
  const char *name = kWin32Names[device_index(device)];
  struct relay_request request = {RELAY_OPEN, 0, 0, (unsigned int)(ULONG_PTR)PsGetCurrentProcessId(), 0, 0, 0};
  struct relay_reply reply;
  NTSTATUS status;
  request.length = text_length(name);
  status = exchange(&request, name, &reply, NULL, 0);
  if (!NT_SUCCESS(status) || !reply.ok) return complete(irp, STATUS_OBJECT_NAME_NOT_FOUND, 0);
  stack->FileObject->FsContext = (PVOID)(ULONG_PTR)(reply.handle + 1);
  return complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS WINAPI dispatch_close(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  ULONG_PTR context = (ULONG_PTR)stack->FileObject->FsContext;
  (void)device;
  if (context != 0) {
    struct relay_request request = {RELAY_CLOSE, (unsigned int)(context - 1), 0, 0, 0, 0, 0};
    struct relay_reply reply;
    exchange(&request, NULL, &reply, NULL, 0);
    stack->FileObject->FsContext = NULL;
  }
  return complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS WINAPI dispatch_cleanup(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  return complete(irp, STATUS_SUCCESS, 0);
}

/* Both codes the program uses are METHOD_BUFFERED: input and output share the system buffer. */
static NTSTATUS WINAPI dispatch_control(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  ULONG_PTR context = (ULONG_PTR)stack->FileObject->FsContext;
  ULONG in_size = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG out_size = stack->Parameters.DeviceIoControl.OutputBufferLength;
  ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  void *buffer = irp->AssociatedIrp.SystemBuffer;
  struct relay_request request;
  struct relay_reply reply;
  NTSTATUS status;
  if (device_index(device) == CONTROL_INDEX) {
    ULONG i, mask;
    if (code != RELAY_PRESENT_CODE || in_size != sizeof(ULONG)) return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    mask = *(ULONG *)buffer;
    status = STATUS_SUCCESS;
    for (i = 0; i < DEVICE_COUNT && NT_SUCCESS(status); ++i) status = link_device(i, (mask >> i) & 1);
    return complete(irp, status, 0);
  }
  if (context == 0 || (code & 3) != METHOD_BUFFERED || in_size > RELAY_MAX_DATA || out_size > RELAY_MAX_DATA ||
      ((in_size != 0 || out_size != 0) && buffer == NULL)) {
    return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
  request.kind = RELAY_IOCTL;
  request.handle = (unsigned int)(context - 1);
  request.code = code;
  request.process = (unsigned int)(ULONG_PTR)PsGetCurrentProcessId();
  request.in_size = in_size;
  request.out_size = out_size;
  request.length = in_size;
  status = exchange(&request, buffer, &reply, buffer, out_size);
  if (!NT_SUCCESS(status) || !reply.ok) return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  return complete(irp, STATUS_SUCCESS, reply.length);
}

static void WINAPI unload(PDRIVER_OBJECT driver) {
  ULONG i;
  (void)driver;
  for (i = 0; i < DEVICE_COUNT; ++i) {
    if (Devices[i] == NULL) continue;
    link_device(i, FALSE);
    IoDeleteDevice(Devices[i]);
    Devices[i] = NULL;
  }
  if (Control != NULL) {
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, CONTROL_LINK_NAME);
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(Control);
    Control = NULL;
  }
}

NTSTATUS WINAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  ULONG i;
  (void)registry_path;
  driver->MajorFunction[IRP_MJ_CREATE] = dispatch_create;
  driver->MajorFunction[IRP_MJ_CLOSE] = dispatch_close;
  driver->MajorFunction[IRP_MJ_CLEANUP] = dispatch_cleanup;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatch_control;
  driver->DriverUnload = unload;
  for (i = 0; i <= DEVICE_COUNT; ++i) {
    UNICODE_STRING name;
    NTSTATUS status;
    PDEVICE_OBJECT *slot = i < DEVICE_COUNT ? &Devices[i] : &Control;
    RtlInitUnicodeString(&name, i < DEVICE_COUNT ? kDeviceNames[i] : CONTROL_DEVICE_NAME);
    status = IoCreateDevice(driver, sizeof(ULONG), &name, FILE_DEVICE_UNKNOWN, 0, FALSE, slot);
    if (NT_SUCCESS(status)) {
      *(ULONG *)(*slot)->DeviceExtension = i < DEVICE_COUNT ? i : CONTROL_INDEX;
      if (i == DEVICE_COUNT) {
        UNICODE_STRING link;
        RtlInitUnicodeString(&link, CONTROL_LINK_NAME);
        status = IoCreateSymbolicLink(&link, &name);
        if (!NT_SUCCESS(status)) {
          IoDeleteDevice(Control);
          Control = NULL;
        }
      }
    }
    if (!NT_SUCCESS(status)) {
      unload(driver);
      return status;
    }
  }
  return STATUS_SUCCESS;
}
