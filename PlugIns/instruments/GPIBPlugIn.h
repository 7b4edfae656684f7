// The "GPIB" plug-in: the NI-488.2 interface for GPIB instruments. The device and
// board calls (ib...) return the call's ibsta; the IEEE 488.2 routines, offered as
// "ib" + their name, return nothing. A call whose ibsta has ERR is reported on the
// global output with its status values, and a device call's device is then taken
// offline, so the script opens it again with ibdev. Without the NI-488.2 driver
// every call ends with ERR and EDVR and is reported the same way.
//
// Counts and buffers the script gives are checked against the buffers before a
// call: a count beyond its buffer stops the script with 12 and nothing is moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/PlugInBase.h"
#include "platform/Ni4882.h"

class GPIBPlugIn : public PlugInBase {
 public:
  GPIBPlugIn();

  ePlugInError execute(const PlugInCallRecord& record) override;
  void initTypes(PlugInMediator* mediator) override;
  void initCommands() override;
  // The argument a script left out of ibrd or ibrda: the count, the whole buffer.
  void pushOmitted(const CommandTable::Parameter& omitted, VirtualMachineStack& stack);

  // The error report: "GPIB Error: <text>", then the thread's ibsta and iberr with
  // iberr's mnemonic; a device other than -1 is taken offline. Returns the device.
  virtual int reportError(int device, const std::string& text);

  // --- Command operations. ---
  // Calls of a device or board taking one value, or none.
  template <std::size_t I>
  int valueCall(int ud, int v);
  template <std::size_t I>
  int plainCall(int ud);
  int ibask(int ud, int option, CDataPtr<int>& value);
  template <bool Async>
  int ibcmd(int ud, CDataPtr<char>& cmdbuf, int count);
  int ibconfig(int ud, int option, int value);
  int iblines(int ud, CDataPtr<short>& clines);
  int ibln(int ud, int pad, CDataPtr<short>& listen, int sad);
  template <bool Async>
  int ibrd(int ud, CDataPtr<char>& rdbuf, int count);
  int ibrdf(int ud, CommandTable::Text flname);
  template <bool Parallel>
  int ibpoll(int ud, CDataPtr<char>& response);
  int ibwait(int ud, int mask);
  template <bool Async>
  int ibwrt(int ud, CDataPtr<char>& wrtbuf);
  int ibwrtf(int ud, CommandTable::Text flname);
  // "Async. I/O successfully stopped." when it ends with EABO, else a failure.
  int ibstop(int ud);
  int ibdev(int pad, int sad, int tmo, int eot, int eos, int BdIndx);
  int ibsta();
  int iberr();
  int ibcnt();
  int ibcntl();
  // Keeps the callback text; calls nothing and returns 0.
  int ibnotify(int ud, int mask, CommandTable::Text Callback, CommandTable::Text RefData);

  // The IEEE 488.2 routines.
  template <std::size_t I>
  void listRoutine(CDataPtr<short>& addrlist, int boardID);
  template <std::size_t I>
  void addressRoutine(short address, int boardID);
  template <std::size_t I>
  void resultRoutine(CDataPtr<short>& result, int boardID);
  template <std::size_t I>
  void boardRoutine(int boardID);
  // AllSpoll and TestSys: one result per address.
  template <std::size_t I>
  void pollList(CDataPtr<short>& addrlist, CDataPtr<short>& resultlist, int boardID);
  void FindLstn(CDataPtr<short>& padlist, CDataPtr<short>& resultlist, int limit, int boardID);
  void FindRQS(CDataPtr<short>& addrlist, CDataPtr<short>& result, int boardID);
  void PPollConfig(short address, int dataline, int lineSense, int boardID);
  void RcvRespMsg(CDataPtr<char>& buffer, int count, int termination, int boardID);
  void ReadStatusByte(short address, CDataPtr<short>& result, int boardID);
  void Receive(short address, CDataPtr<char>& buffer, int count, int termination, int boardID);
  void Send(short address, CDataPtr<char>& buffer, int eotmode, int boardID);
  void SendCmds(CDataPtr<char>& buffer, int boardID);
  void SendDataBytes(CDataPtr<char>& buffer, int eotmode, int boardID);
  void SendList(CDataPtr<short>& addrlist, CDataPtr<char>& buffer, int eotmode, int boardID);

 private:
  struct Rows;

  // Runs a call of `device` and reports it when it fails; answers its ibsta.
  template <class Call>
  int deviceCall(int device, const char* message, Call&& call);
  template <class Call>
  void routine(const char* message, Call&& call);

  std::string callback_;  // ibnotify's
};
