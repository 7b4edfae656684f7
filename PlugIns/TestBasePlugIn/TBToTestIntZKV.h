// A TestBase test that is a script: the harness's callbacks become calls of script
// functions of fixed names and forms, found and called through the session's user
// callbacks; the test's name, revision and default routines are four script
// variables of the TestBaseFramework plug-in; the routines are those the script's
// TestRoutines declaration announced. The SCSI form prepares the drive with the
// library's built-in drive preparation instead of the script's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "TestBase/source/CTBToTestInt.h"

class PlugInMediator;
class UserCallbackBase;
class VarVariant;
class VirtualMachineStack;

struct TBRoutineEntry {
  std::string name;
  int code = 0;
  std::string functionName;
};

class CTBRoutinesZKV : public CTBRoutines {
 public:
  int count() override;
  // Out of range: an explicit error, and that error's text as the name.
  const char* name(int index) override;
  // Out of range: an explicit error and '!'.
  char code(int index) override;
  virtual void clear();
  virtual void add(const std::string& name, int code, const std::string& functionName);
  // Out of range: an explicit error, false, `out` unchanged.
  virtual bool funcName(int index, std::string& out);

 private:
  std::vector<TBRoutineEntry> entries_;
};

namespace TBToTestIntFuncs_n {
// Pushes the script's own argc (its value) and argv (a buffer argument: entry, index
// 0), found by name through the mediator; false after an explicit error.
bool PushArgCArgV(PlugInMediator* mediator, VirtualMachineStack* stack);
}  // namespace TBToTestIntFuncs_n

class CTBToTestIntZKV : public CTBToTestInt {
 public:
  CTBToTestIntZKV(UserCallbackBase* callbacks, PlugInMediator* mediator);
  ~CTBToTestIntZKV() override;
  CTBToTestIntZKV(const CTBToTestIntZKV&) = delete;
  CTBToTestIntZKV& operator=(const CTBToTestIntZKV&) = delete;

  const char* testName() override;
  const char* testRevision() override;
  const char* testRevisionDate() override;
  const char* compileFile() override { return nullptr; }
  const char* compileDate() override { return nullptr; }
  const char* compileTime() override { return nullptr; }
  const char* defaultRoutines() override;
  testInfo_t* createTestInfo() override;
  bool getParameters(testInfo_t* info, TBBuiltInParms_s* parms, int argc, char** argv, char** envp) override;
  void logTestHelp() override;
  bool testConditionsCorrect(testInfo_t* info, TBBuiltInParms_s* parms) override;
  bool prepareToTest(testInfo_t* info, TBBuiltInParms_s* parms) override;
  void logTestInfo(testInfo_t* info, TBBuiltInParms_s* parms) override;
  void deleteTestInfo(testInfo_t* info) override;
  CTBRoutines* routines() override;
  bool runRoutine(int index, testInfo_t* info, TBBuiltInParms_s* parms) override;
  bool getBuiltInparms(TBBuiltInParms_s* parms, int argc, char** argv) override;
  void getTesterInfo(TBBuiltInParms_s* parms) override;
  bool initDUT(TBBuiltInParms_s* parms) override;
  void testFinished(testInfo_t* info, TBBuiltInParms_s* parms, bool failed) override;

  virtual void setStack(VirtualMachineStack* stack);
  virtual void setTestNameVar(VarVariant* variable);
  virtual void setTestRevVar(VarVariant* variable);
  virtual void setTestRevDateVar(VarVariant* variable);
  virtual void setDefaultRoutinesVar(VarVariant* variable);

 private:
  struct Form;
  // Calls the script function after checking its form: its uint32 result, or for a
  // void function whether it ran.
  bool callScript(const Form& form, const char* functionName, bool pushArguments);
  // The text of element 0 of a variable; `undefined` when it is null or empty.
  const char* variableText(VarVariant* variable, std::string& held, const char* undefined);

  std::unique_ptr<CTBRoutinesZKV> routines_;
  UserCallbackBase* callbacks_;
  VirtualMachineStack* stack_ = nullptr;
  PlugInMediator* mediator_;
  VarVariant* testNameVar_ = nullptr;
  VarVariant* testRevVar_ = nullptr;
  VarVariant* testRevDateVar_ = nullptr;
  VarVariant* defaultRoutinesVar_ = nullptr;
  std::string testName_, testRev_, testRevDate_, defaultRoutines_;
};

class CTBToTestIntZKVSCSI : public CTBToTestIntZKV {
 public:
  using CTBToTestIntZKV::CTBToTestIntZKV;
  void getTesterInfo(TBBuiltInParms_s* parms) override;
  bool initDUT(TBBuiltInParms_s* parms) override;
};
