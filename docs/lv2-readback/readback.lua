-- Inserts the readback plug-in on a new track of a new session (STEP=new) or reopens that session
-- (STEP=reopen), lists what Ardour shows for its controls while stopped and after rolling, and
-- saves.
--   STEP=new|reopen SESS=<session folder> ardour7-lua readback.lua
local function list_controls(proc)
  local aut = proc:to_automatable()
  for param in aut:all_automatable_params():iter() do
    local c = aut:automation_control(param, false)
    if not c:isnil() then
      local d = c:desc()
      print(string.format("  %-6s default=%g value=%g toggled=%s", d.label, d.normal, c:get_value(), tostring(d.toggled)))
    end
  end
end
local dir, step = os.getenv("SESS"), os.getenv("STEP")
local p
if step == "new" then
  assert(create_session(dir, "rb", 48000), "no session")
  local t = Session:new_audio_track(1, 1, nil, 1, "t", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false):front()
  local info
  for pi in ARDOUR.LuaAPI.list_plugins():iter() do
    if pi.unique_id == "urn:velunora:evidence:readback" then info = pi end
  end
  assert(info, "readback not found on LV2_PATH")
  p = ARDOUR.LuaAPI.new_plugin(Session, info.unique_id, info.type, "")
  assert(not p:isnil())
  t:add_processor_by_index(p, 0, nil, true)
else
  load_session(dir, "rb")
  p = Session:route_by_name("t"):nth_plugin(0)
end
sleep(1.0)
print("stopped, after 1 s:")
list_controls(p)
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
sleep(2.0)
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
sleep(0.5)
print("after rolling 2 s:")
list_controls(p)
print("save", Session:save_state("", false, false, false, false, false))
close_session()
