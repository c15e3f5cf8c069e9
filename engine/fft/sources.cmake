# The convolution sources, for qv_engine. QV_FFTCONV_SOURCES is the state with
# both FFT forms; each form's file compiles to nothing where it is not used
# (vDSP where QV_ENGINE_VDSP is defined, the portable FFT elsewhere;
# QV_CONV_VDSP=0/1 overrides). QV_CONVNODE_SOURCES is the convolver node.
get_filename_component(_qv_engine_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(QV_FFTCONV_SOURCES
  ${_qv_engine_dir}/QVConv.cpp
  ${_qv_engine_dir}/QVConvVdsp.cpp
  ${_qv_engine_dir}/fft/QVConvPortable.cpp
  ${_qv_engine_dir}/fft/QVConvKernels.cpp)
set(QV_CONVNODE_SOURCES
  ${_qv_engine_dir}/QVConvNode.cpp)
