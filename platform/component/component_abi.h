/* The stable C interface between the program and a component library built apart.
 *
 * A component library exports, with C linkage:
 *   int  ew_component_abi(void);                       returns EW_COMPONENT_ABI
 *   void ew_component_attach(const ew_component_host*);  called once after loading
 *   const ew_component_class* ew_component_class_for(const char* prog_id);
 *                                                      the creation entry; NULL: unknown name
 *   int  DllRegisterServer(void);                      writes its registry entries; 0 = done
 * and may export
 *   void ew_component_share(const char* layout, void* state);
 *                                                      called after attach with the program's
 *                                                      database state; a library built from the
 *                                                      same code adopts it when the layout is its own
 *
 * Texts cross the interface as UTF-8. A method returns 0 on success, anything else on failure,
 * and then last_error gives the failure's text (valid until the next call on the instance).
 * Texts a method hands out stay valid until the next call on the same instance. */
#ifndef EW_COMPONENT_ABI_H
#define EW_COMPONENT_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EW_COMPONENT_ABI 1

typedef struct ew_component_host {
  int abi;                     /* EW_COMPONENT_ABI */
  const char* registry_folder; /* where DllRegisterServer writes, absolute */
} ew_component_host;

typedef struct ew_component_class {
  int abi; /* EW_COMPONENT_ABI */
  void* (*create)(void);
  void (*destroy)(void* self);
  const char* (*last_error)(void* self);
  int (*get_property)(void* self, int32_t* value);
  int (*set_property)(void* self, int32_t value);
  int (*set_sql_server_info)(void* self, const char* server, const char* user, const char* password);
  int (*judge_qst)(void* self, const char* connection, const char* answer_root, const char* stu_no, const char* qst_no,
                   int flag1, int flag2, const char* exm_no);
  int (*get_result_str)(void* self, const char** text);
  int (*get_result_point)(void* self, double* points);
} ew_component_class;

typedef int (*ew_component_abi_fn)(void);
typedef void (*ew_component_attach_fn)(const ew_component_host*);
typedef const ew_component_class* (*ew_component_class_for_fn)(const char*);
typedef int (*ew_register_server_fn)(void);
typedef void (*ew_component_share_fn)(const char* layout, void* state);

#ifdef __cplusplus
}
#endif

#endif
