/* Audio (MSP) for box objects: the signal box header, DSP set-up and the
 * 64-bit perform routine. The host calls the class's "dsp64" method
 *   dsp64(x, t_object* dsp64, short* count, double samplerate, long maxvectorsize, long flags)
 * on the main thread, with one count per signal inlet and then per signal
 * outlet (how many signals are connected), and then the perform routine on
 * its audio thread, one vector at a time. */
#ifndef QV_MAX_Z_DSP_H
#define QV_MAX_Z_DSP_H

#include "ext.h"
#include "jpatcher_api.h"

QV_MAX_BEGIN

/* The header of an audio box. */
typedef struct _pxjbox {
  t_jbox z_box;
  long z_misc;
} t_pxjbox;

/* z_misc flag: input and output vectors never share memory. Without it the
 * host may hand an output the same vector as the input of that index. */
#define Z_NO_INPLACE 1

typedef void (*t_perfroutine64)(t_object* x, t_object* dsp64, double** ins, long numins, double** outs, long numouts,
                                long sampleframes, long flags, void* userparam);

void class_dspinitjbox(t_class* c);
/* Gives the box nsignals signal inlets (the first is the object itself). */
void z_jbox_dsp_setup(t_pxjbox* x, long nsignals);
/* Takes the box out of the signal chain: when it returns, the audio thread
 * is not in the box's perform routine and will not enter it again. */
void z_jbox_dsp_free(t_pxjbox* x);
/* The host's sample rate (0 before one is set). */
float sys_getsr(void);
/* Adds the perform routine; the same as
 * object_method(dsp64, gensym("dsp_add64"), x, f, flags, userparam). */
void dsp_add64(t_object* dsp64, t_object* x, t_perfroutine64 f, long flags, void* userparam);

QV_MAX_END

#endif
